#pragma once

#include <QByteArray>

namespace tolvik {

// Readies the pages of a growing buffer's spare room a few mebibytes ahead of the writes, in one
// call for them all, where the system can (Linux: MADV_POPULATE_WRITE); elsewhere, or when the
// call fails, the pages come one fault at a time as before. A gigabyte received costs a quarter
// million page faults otherwise, about half of what taking it in costs.
class PageAhead {
public:
    static constexpr qsizetype kAhead = qsizetype(4) << 20;

    // The bytes will be written up to `upTo` (within their capacity) next.
    void prepare(const QByteArray& bytes, qsizetype upTo);

private:
    const char* base_ = nullptr;  // the buffer prepared, while it stays where it is
    qsizetype ready_ = 0;         // up to where its pages are ready
};

}  // namespace tolvik
