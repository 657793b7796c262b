#pragma once

#include <QtGlobal>
#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace tolvik {

// When the bytes of one connection arrived: a mark for each read that took bytes, saying that
// the bytes from its offset on came at its time (milliseconds since the epoch). A read in the
// same millisecond as the mark before it adds none, so a connection costs at most a thousand
// marks a second however small its reads, and nothing for its lines; the socket control counts
// them against its memory budget (kMarkBytes each). Only the socket control writes, and only at
// the end; a reader looks up bytes it was given, whose marks never change.
class ArrivalTimes {
public:
    static constexpr qint64 kMarkBytes = 16;

    // The bytes from `byte` on arrived at `msecs`; `byte` grows from one call to the next.
    // Whether a mark was added: none in the same millisecond, and none when memory runs out
    // (the bytes then take the time of the mark before).
    bool add(qsizetype byte, qint64 msecs) noexcept {
        if (!marks_.empty() && (marks_.back().msecs == msecs || marks_.back().byte == byte))
            return false;
        try {
            marks_.push_back({byte, msecs});
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // When the byte at `byte` arrived; -1 before the first mark.
    qint64 timeOf(qsizetype byte) const {
        const auto after = std::upper_bound(marks_.begin(), marks_.end(), byte,
                                            [](qsizetype b, const Mark& m) { return b < m.byte; });
        return after == marks_.begin() ? -1 : std::prev(after)->msecs;
    }
    // Where the marks after the one of `byte` begin: the end of the stretch that arrived at
    // timeOf(byte), or -1 when no later mark has come yet.
    qsizetype nextMark(qsizetype byte) const {
        const auto after = std::upper_bound(marks_.begin(), marks_.end(), byte,
                                            [](qsizetype b, const Mark& m) { return b < m.byte; });
        return after == marks_.end() ? -1 : after->byte;
    }
    qsizetype count() const { return qsizetype(marks_.size()); }

private:
    struct Mark {
        qsizetype byte;
        qint64 msecs;
    };
    std::vector<Mark> marks_;
};

using SharedArrivalTimes = std::shared_ptr<const ArrivalTimes>;

}  // namespace tolvik
