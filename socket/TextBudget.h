#pragma once

#include <QtGlobal>

namespace tolvik {

// The memory the received bytes of one connection may take, and how their buffer grows within it.
//
// The bytes cost a byte each for as many as the buffer has room for, and the view's line index
// about four bytes a line break. The buffer grows in steps of a quarter of itself (at least a
// mebibyte) and never past the budget, so that growing never asks for twice the memory at once,
// as doubling would.
//
// Plain arithmetic: the socket control does the reading and the growing.
class TextBudget {
public:
    static constexpr qint64 kBytesPerBreak = 4;

    qint64 limit() const { return limit_; }
    void setLimit(qint64 bytes) { limit_ = bytes; }
    // Half again as much, for the user who asks for it knowingly.
    void raise() { limit_ += limit_ / 2; }
    // A new connection: nothing is taken yet.
    void restart() { breaks_ = 0; }

    // The room in bytes that `size` bytes, in a buffer with room for `capacity`, need before
    // `bytes` more of which `breaks` are line breaks go onto them: `capacity` when they fit
    // already, more when the buffer must grow, and 0 when they would pass the budget.
    qint64 roomFor(qint64 size, qint64 capacity, qint64 bytes, qint64 breaks) const;
    // Counts the line breaks of what went onto the bytes.
    void took(qint64 breaks) { breaks_ += breaks; }

private:
    qint64 limit_ = 0;
    qint64 breaks_ = 0;
};

}  // namespace tolvik
