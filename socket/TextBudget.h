#pragma once

#include <QtGlobal>

namespace tolvik {

// The memory the received text of one connection may take, and how its buffer grows within it.
//
// The text costs two bytes a character for as many characters as its buffer has room for, and
// the view's line index about four bytes a line break. The buffer grows in steps of a quarter of
// itself (at least a mebi-character) and never past the budget, so that growing never asks for
// twice the memory at once, as doubling would: 1 GiB of text doubling asked for 4 GiB.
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

    // The room in characters that a text of `size` characters, in a buffer with room for
    // `capacity`, needs before `characters` more of which `breaks` are line breaks go onto it:
    // `capacity` when they fit already, more when the buffer must grow, and 0 when they would
    // pass the budget.
    qint64 roomFor(qint64 size, qint64 capacity, qint64 characters, qint64 breaks) const;
    // Counts the line breaks of what went onto the text.
    void took(qint64 breaks) { breaks_ += breaks; }

private:
    qint64 limit_ = 0;
    qint64 breaks_ = 0;
};

}  // namespace tolvik
