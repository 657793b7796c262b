#pragma once

#include <QByteArrayView>
#include <QStringView>
#include <cstdint>
#include <vector>

namespace tolvik {

// The line starts of a text that only grows at its end: every position p > 0 where a line
// begins, that is right after an LF, or after a CR that no LF follows (CR LF, a lone CR and LF
// are each one break). A CR at the very end counts as a break until an LF comes after it.
//
// About four bytes a start: starts are kept in chunks of up to kChunk 32-bit offsets from the
// chunk's first start, so the index never moves as a whole when it grows. The scan looks at
// 16 bytes or eight characters at a time where SSE2 is there.
class LineIndex {
public:
    static constexpr qsizetype kChunk = 4096;

    void clear() { chunks_.clear(); }
    // The text grew from `from` characters to all of `text`: the new part is scanned (and the
    // character before it, which an LF may now join into a CR LF).
    void extend(QStringView text, qsizetype from);
    // The same for bytes (ASCII CR and LF, which every encoding here shares).
    void extend(QByteArrayView bytes, qsizetype from);

    // How many starts there are.
    qsizetype count() const;
    // Start number n, from 0.
    qsizetype start(qsizetype n) const;
    // How many starts lie at or before `position`.
    qsizetype countUpTo(qsizetype position) const;

private:
    struct Chunk {
        qsizetype base = 0;   // the first start in the chunk; every offset is relative to it
        qsizetype first = 0;  // the number of the start at base
        std::vector<uint32_t> offsets;
    };
    template <typename Char>
    void scan(const Char* data, qsizetype size, qsizetype from);
    void push(qsizetype position);
    void dropLastAt(qsizetype position);

    std::vector<Chunk> chunks_;
};

}  // namespace tolvik
