/*
 * Turns command-line text into the string that is sent: the text is split at each CR, LF or CRLF,
 * each line may have its backslash escapes read, and the chosen line ending follows every line. A
 * bad escape throws Failure(kInvalidArgument) with a message giving the escape and its 1-based
 * position in the whole text.
 */
#include "connection/Wire.h"

#include "encoding/Encoding.h"
#include "socket/Failure.h"

namespace tolvik {

namespace {

QString ending(LineEnding ending) {
    switch (ending) {
        case LineEnding::CrLf:
            return QStringLiteral("\r\n");
        case LineEnding::Lf:
            return QStringLiteral("\n");
        case LineEnding::Cr:
            return QStringLiteral("\r");
        case LineEnding::None:
            break;
    }
    // LineEnding::None adds nothing after a line.
    return {};
}

int hexDigit(QChar c) {
    if (c >= u'0' && c <= u'9') return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f') return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c.unicode() - u'A' + 10;
    return -1;
}

// `line`'s escapes read; `at` is where the line starts in the whole text, for the message.
QString unescaped(QStringView line, qsizetype at) {
    QString out;
    out.reserve(line.size());
    for (qsizetype i = 0; i < line.size(); ++i) {
        if (line[i] != u'\\') {
            out += line[i];
            continue;
        }
        // A backslash at the end has a null next character, which falls to default and is refused
        // with the "at the end" wording, since the clipped slice holds only the backslash.
        const QChar next = i + 1 < line.size() ? line[i + 1] : QChar();
        const auto refuse = [&](qsizetype length) {
            const QString escape = line.sliced(i, std::min(length, line.size() - i)).toString();
            throw Failure(kInvalidArgument,
                          QStringLiteral("Unknown escape %1 at character %2")
                              .arg(escape == u"\\" ? QStringLiteral("\\ at the end") : escape)
                              .arg(at + i + 1));
        };
        switch (next.unicode()) {
            case u'r':
                out += u'\r';
                break;
            case u'n':
                out += u'\n';
                break;
            case u't':
                out += u'\t';
                break;
            case u'e':
                out += QChar(0x1B);
                break;
            case u'0':
                out += QChar(0);
                break;
            case u'\\':
                out += u'\\';
                break;
            case u'x': {
                const int high = i + 2 < line.size() ? hexDigit(line[i + 2]) : -1;
                const int low = i + 3 < line.size() ? hexDigit(line[i + 3]) : -1;
                if (high < 0 || low < 0) refuse(4);
                // For \x41, high 4 and low 1 give byte 0x41; skipping 2 here, plus the ++i below
                // and the loop's own step, moves past all four characters.
                out += rawByte(uchar(high * 16 + low));
                i += 2;
                break;
            }
            default:
                refuse(2);
        }
        ++i;
    }
    return out;
}

}  // namespace

QString onTheWire(const QString& text, const SendFormat& format) {
    const QString end = ending(format.ending);
    const auto line = [&](qsizetype from, qsizetype to) {
        const QStringView part = QStringView(text).sliced(from, to - from);
        return (format.escapes ? unescaped(part, from) : part.toString()) + end;
    };
    QString wire;
    wire.reserve(text.size() + end.size());
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        wire += line(start, i);
        // CRLF counts as one break, so "a\r\nb" gives two lines, not three.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    // The rest after the last break becomes a line; an empty text still sends one bare ending,
    // while a text that ends in a break adds no extra empty line.
    if (start < text.size() || text.isEmpty()) wire += line(start, text.size());
    return wire;
}

}  // namespace tolvik
