#pragma once

#include <QtGlobal>
#include <algorithm>
#include <memory>
#include <vector>

namespace tolvik {

// When the bytes of one connection arrived: a mark for each read that took bytes, saying that
// the bytes from its offset on came at its time (milliseconds since the epoch). A read in the
// same millisecond as the mark before it adds none, so a connection costs at most a thousand
// marks a second however small its reads, and nothing for its lines. Only the socket control
// writes, and only at the end; a reader looks up bytes it was given, whose marks never change.
class ArrivalTimes {
public:
    // The bytes from `byte` on arrived at `msecs`; `byte` grows from one call to the next.
    void add(qsizetype byte, qint64 msecs) {
        if (!marks_.empty() && (marks_.back().msecs == msecs || marks_.back().byte == byte))
            return;
        marks_.push_back({byte, msecs});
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
