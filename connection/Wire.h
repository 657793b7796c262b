#pragma once

#include <QString>

namespace tolvik {

// What ends each line the command line sends.
enum class LineEnding { CrLf, Lf, Cr, None };

// How the command line's text goes out: the choices of its menu. The defaults send each line
// followed by CR LF, the text as typed.
struct SendFormat {
    LineEnding ending = LineEnding::CrLf;
    bool escapes = false;  // read \r \n \t \e \0 \\ and \xHH in the line
    bool operator==(const SendFormat&) const = default;
};

// What a command line sends: each line of `text` followed by the chosen ending. A block of lines
// (a paste) goes line by line, whatever break it had (CR LF, a lone CR or LF); a break at the
// very end ends the last line rather than adding an empty one. With escapes, each line's
// escapes are read after the split, so an escaped \r or \n is part of its line; \xHH is the raw
// byte HH (rawByte), which goes out as that byte in every encoding.
//
// A backslash that starts none of the escapes (\q, \x4, a lone \ at the end) throws Failure
// kInvalidArgument, saying which escape and where, counted in characters from 1.
QString onTheWire(const QString& text, const SendFormat& format = {});

}  // namespace tolvik
