// The transcript against a plain reference, twice over each input.
//
// The model alone, over sequences of arrivals of bytes (any bytes, not only whole characters),
// the connection's end, user edits, new connections, texts from elsewhere and other encodings,
// taken from the input. The reference text is the bytes decoded at once in the encoding chosen
// (Encoding::decode; a UTF-8 sequence cut short by the end of what came waits, unshown, until the
// connection ends), with the user's edits over it. Holds: after each step the model has the
// reference's text, says whether the step appended as the reference does, and has its lines;
// pieces, lines, carets and copies at positions taken from the input are those the reference
// finds by walking the text; another encoding keeps the user's edits over the same bytes and
// moves a position to the same place in them.
//
// Then the same kinds of steps through a real TranscriptBox and its editor control (offscreen,
// the window's size, a fake socket's received bytes, the window's Change handler that puts the
// caret at the end), together with selections by the API, by keys and by the mouse, copies, and
// edits by keys, the API and the context menu, searches (the match a plain search finds is
// selected; none leaves the selection), and encodings chosen by the API or the menu. Holds after
// each step: the box has the reference's text and lines; the caret and the selection's ends are
// caret places; copies are the exact characters selected, a byte that is no character as U+FFFD;
// an edit does to the reference what the box's rules say (an edit replaces the selection,
// Backspace and Delete take CR LF and a surrogate pair as one, Enter types CR LF); each change
// of the text raises changed() once and nothing else raises it; the socket's buffer holds
// exactly the bytes it received, whatever the user did, and an edit of the received text still
// refers to that buffer rather than a copy; the rows on screen are the text's characters from
// the first one shown, as their stand-ins, with no break inside a row; a paint runs; and once
// the caret was put somewhere, it is on screen, where a click finds it.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QMenu>
#include <QString>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <string_view>

#include "encoding/Encoding.h"
#include "tests/fakes/FakeWinsock.h"
#include "transcript/TranscriptAccessible.h"
#include "transcript/TranscriptBox.h"

using namespace tolvik;
using namespace std::literals;
using Piece = TranscriptModel::Piece;

// The reference's own branches are no news to the fuzzer; only the code under test guides it.
#define NOT_GUIDING __attribute__((no_sanitize("coverage")))

#define HOLDS(condition) \
    if (!(condition)) fail(#condition, __LINE__)

namespace {
[[noreturn]] void fail(const char* condition, int line) {
    fprintf(stderr, "fuzz_transcript.cpp:%d: fails: %s\n", line, condition);
    std::abort();
}

constexpr qsizetype kPiece = TranscriptModel::kPiece;

// The input read from the front, as zeros once it has run out.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    bool done() const { return at >= size; }
    unsigned byte() { return at < size ? data[at++] : 0; }
    qsizetype upTo(qsizetype most) { return (byte() << 8 | byte()) % (most + 1); }
};

// QString::startsWith() finds nothing at the start of a null string, not even an empty one.
bool startsWith(QStringView text, QStringView start) {
    return text.size() >= start.size() && text.first(start.size()) == start;
}
bool startsWith(QByteArrayView bytes, QByteArrayView start) {
    return bytes.size() >= start.size() && bytes.first(start.size()) == start;
}

// A few characters: letters, breaks, NUL, a lone half of a surrogate pair or a whole pair, a
// raw-byte stand-in (which a text from elsewhere writes as its byte), a byte order mark.
QString characters(Input& in, unsigned count) {
    static const char16_t alphabet[] = {u'a',   u'\r', u'\n', 0,      0xD83D,
                                        0xDE00, u'\r', u'\n', 0xDCC3, 0xFEFF};
    QString text;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned pick = in.byte() % (std::size(alphabet) + 1);
        if (pick == std::size(alphabet))
            text += u"\U0001F600";
        else
            text += QChar(alphabet[pick]);
    }
    return text;
}

// `count` picks from `alphabet`, or past its end a byte from the input.
template <size_t N>
QByteArray pickBytes(Input& in, unsigned count, const std::string_view (&alphabet)[N]) {
    QByteArray bytes;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned pick = in.byte() % (N + 1);
        if (pick == N)
            bytes += char(in.byte());
        else
            bytes += QByteArrayView(alphabet[pick].data(), qsizetype(alphabet[pick].size()));
    }
    return bytes;
}

// A few received bytes: letters, breaks, NUL, whole UTF-8 sequences and parts of them, bytes
// that begin none (a stray continuation, C0, an encoded surrogate), bytes that are characters
// only in some 8-bit encodings, a byte order mark, and any byte from the input.
QByteArray receivedBytes(Input& in, unsigned count) {
    static constexpr std::string_view alphabet[] = {
        "a",    "\r",   "\n",       "\0"sv, "\xF0\x9F\x98\x80", "\xF0",         "\x9F\x98",
        "\x80", "\xC3", "\xC3\xA9", "\xE9", "\xEF\xBB\xBF",     "\xED\xA0\x80", "\xC0",
        "\x81", "\x9D", "\xE2\x80", "\xA8", "\xF4\x90\x80\x80"};
    return pickBytes(in, count, alphabet);
}

// A text as TranscriptModel::setText holds it: UTF-8, a raw-byte stand-in as its byte, half of
// a surrogate pair (which UTF-8 cannot hold) as U+FFFD. A high half and any low half after it,
// a stand-in's range too, are a pair.
NOT_GUIDING QByteArray heldAs(QStringView text) {
    QByteArray out;
    const auto put = [&](char32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | (c >> 12 & 0x3F));
            out += char(0x80 | (c >> 6 & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            put(QChar::surrogateToUcs4(c, text[i + 1]));
            ++i;
        } else if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) {
            out += char(c.unicode() - 0xDC00);
        } else if (c.isSurrogate()) {
            put(0xFFFD);
        } else {
            put(c.unicode());
        }
    }
    return out;
}

// Bytes read as text at once, and where the character of each unit starts in them.
struct Decoded {
    QString text;
    qsizetype decoded = 0;          // the bytes shown
    std::vector<qsizetype> byteOf;  // for each unit, and the end

    // How many bytes a character of the text came from, read from the text alone: in an 8-bit
    // encoding one; in UTF-8 one for a raw-byte stand-in and as many as UTF-8 takes to write any
    // other character. A pair comes first: its low half may lie in the stand-ins' range.
    NOT_GUIDING Decoded(QByteArrayView bytes, const Encoding& encoding, bool more) {
        decoded = encoding.decode(bytes, text, more);
        byteOf.reserve(text.size() + 1);
        qsizetype byte = 0;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            byteOf.push_back(byte);
            if (!encoding.isUtf8() || c.unicode() < 0x80 || isRawByte(c)) {
                ++byte;
            } else if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
                byteOf.push_back(byte);
                byte += 4;
                ++i;
            } else {
                byte += c.unicode() < 0x800 ? 2 : 3;
            }
        }
        if (byte != decoded)
            fail("the reference's characters add up to the bytes decoded", __LINE__);
        byteOf.push_back(decoded);
    }

    // The first unit whose character starts at or after `byte`.
    qsizetype unitFrom(qsizetype byte) const {
        const qsizetype unit =
            std::lower_bound(byteOf.begin(), byteOf.end(), byte) - byteOf.begin();
        return std::min(unit, text.size());
    }
    // The first unit of the character that holds `byte`; the end past the bytes shown.
    qsizetype unitHolding(qsizetype byte) const {
        if (byte >= decoded) return text.size();
        const auto after = std::upper_bound(byteOf.begin(), byteOf.end(), byte);
        return unitFrom(*std::prev(after));
    }
};

// What the model must show, found by walking the text from the start; and what it reads: the
// received bytes, whether more may come after them, the encoding, and where each unit of the
// text comes from, the bytes' text or the user's typing.
struct Reference {
    QString text;
    std::vector<qsizetype> starts{0}, ends{0};
    QByteArray bytes;
    bool ended = true;  // as a model starts
    const Encoding* encoding = &utf8();
    std::vector<qsizetype> origin;  // for each unit: its unit in the bytes' text, or -1 typed
    bool edited = false;

    NOT_GUIDING void show(const QString& to) {
        text = to;
        starts = {0};
        ends.clear();
        const QChar* c = text.constData();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool crlf = c[i] == u'\r' && i + 1 < text.size() && c[i + 1] == u'\n';
            if (crlf || c[i] == u'\r' || c[i] == u'\n') {
                ends.push_back(i);
                i += crlf ? 1 : 0;
                starts.push_back(i + 1);
            }
        }
        ends.push_back(text.size());
    }

    Decoded decoded() const { return Decoded(bytes, *encoding, !ended); }

    // Whether writing `next` would only append to the text shown: no edits, and the bytes and
    // the text shown both start with those before.
    bool appends(const QByteArray& next, bool nextEnded) const {
        return !edited && startsWith(next, bytes) &&
               startsWith(Decoded(next, *encoding, !nextEnded).text, text);
    }

    // The received bytes written anew: the edits go.
    NOT_GUIDING void write(const QByteArray& to, bool toEnded) {
        bytes = to;
        ended = toEnded;
        edited = false;
        const Decoded now = decoded();
        origin.resize(now.text.size());
        std::iota(origin.begin(), origin.end(), 0);
        show(now.text);
    }

    // The user's edit: the units from `from` to `to` give way to `inserted`.
    NOT_GUIDING void edit(qsizetype from, qsizetype to, QStringView inserted) {
        if (from >= to && inserted.isEmpty()) return;
        edited = true;
        origin.erase(origin.begin() + from, origin.begin() + to);
        origin.insert(origin.begin() + from, inserted.size(), -1);
        show(text.left(from) + inserted.toString() + text.mid(to));
    }

    // The same bytes read in `to`. The edits stay over the same bytes: each run of units that
    // lay side by side in the old text shows the characters of the new one between its borders
    // in the bytes, a border inside a character moved to its start, as a position is (so a
    // character cut apart by an edit is whole again, in the run that holds its last byte).
    NOT_GUIDING void reread(const Encoding& to) {
        const Decoded old = decoded();
        encoding = &to;
        const Decoded now = decoded();
        if (!edited) {
            write(bytes, ended);
            return;
        }
        QString next;
        std::vector<qsizetype> nextOrigin;
        for (qsizetype i = 0; i < text.size();) {
            if (origin[i] < 0) {
                next += text[i++];
                nextOrigin.push_back(-1);
                continue;
            }
            qsizetype j = i + 1;
            while (j < text.size() && origin[j] == origin[j - 1] + 1) ++j;
            const qsizetype from = now.unitHolding(old.byteOf[origin[i]]);
            const qsizetype end = now.unitHolding(old.byteOf[origin[j - 1] + 1]);
            for (qsizetype u = from; u < end; ++u) {
                next += now.text[u];
                nextOrigin.push_back(u);
            }
            i = j;
        }
        origin = std::move(nextOrigin);
        show(next);
    }

    qsizetype lineAt(qsizetype position) const {
        return std::upper_bound(starts.begin(), starts.end(), position) - starts.begin() - 1;
    }

    std::vector<Piece> pieces(qsizetype line) const {
        std::vector<Piece> pieces;
        qsizetype from = starts[line];
        for (qsizetype at = from + kPiece; at < ends[line]; at += kPiece) {
            const qsizetype cut =
                text[at - 1].isHighSurrogate() && text[at].isLowSurrogate() ? at + 1 : at;
            if (cut >= ends[line]) break;
            pieces.push_back({line, from, cut});
            from = cut;
        }
        pieces.push_back({line, from, ends[line]});
        return pieces;
    }

    qsizetype caret(qsizetype p) const {
        if (p <= 0 || p >= text.size()) return std::clamp<qsizetype>(p, 0, text.size());
        const QChar a = text[p - 1], b = text[p];
        const bool inside =
            (a == u'\r' && b == u'\n') || (a.isHighSurrogate() && b.isLowSurrogate());
        return inside ? p + 1 : p;
    }
};

bool isCaretPlace(const Reference& ref, qsizetype p) {
    return p >= 0 && p <= ref.text.size() && ref.caret(p) == p;
}

void checkLines(const TranscriptModel& model, const Reference& ref) {
    HOLDS(model.text() == ref.text);
    HOLDS(model.length() == ref.text.size());
    HOLDS(&model.encoding() == ref.encoding);
    HOLDS(model.edited() == ref.edited);
    const qsizetype count = qsizetype(ref.starts.size());
    HOLDS(model.lineCount() == count);
    const auto line = [&](qsizetype i) {
        HOLDS(model.lineStart(i) == ref.starts[i]);
        HOLDS(model.lineEnd(i) == ref.ends[i]);
    };
    // Every line while there are a few hundred; else (a line of the received text costs a walk
    // of up to a checkpoint block to find, so tens of thousands after every step would take
    // seconds) the first and the last ones, those on either side of each chunk of the line
    // index, and a spread between.
    constexpr qsizetype kAll = 512, kEnds = 64, kSpread = 256;
    if (count <= kAll) {
        for (qsizetype i = 0; i < count; ++i) line(i);
        return;
    }
    for (qsizetype i = 0; i < kEnds; ++i) {
        line(i);
        line(count - 1 - i);
    }
    for (qsizetype chunk = LineIndex::kChunk; chunk < count; chunk += LineIndex::kChunk)
        for (qsizetype i = chunk - 2; i < std::min(count, chunk + 3); ++i) line(i);
    for (qsizetype i = 0; i < count; i += count / kSpread) line(i);
}

// The piece, line and caret at a position, the pieces around it, and a copy from it.
void checkAt(const TranscriptModel& model, const Reference& ref, qsizetype position, qsizetype to) {
    const qsizetype line = ref.lineAt(position);
    HOLDS(model.lineAt(position) == line);
    HOLDS(model.caretPosition(position) == ref.caret(position));
    HOLDS(model.copy(position, to) == ref.text.sliced(position, to - position));
    if (position < ref.text.size()) HOLDS(model.at(position) == ref.text[position]);

    const std::vector<Piece> pieces = ref.pieces(line);
    size_t k = 0;
    while (k + 1 < pieces.size() && pieces[k + 1].start <= position) ++k;
    const Piece piece = model.pieceAt(position);
    HOLDS(piece == pieces[k]);

    Piece next = piece, previous = piece;
    const bool hasNext = model.nextPiece(next), hasPrevious = model.previousPiece(previous);
    const bool lastLine = line + 1 == qsizetype(ref.starts.size());
    HOLDS(hasNext == (k + 1 < pieces.size() || !lastLine));
    HOLDS(hasPrevious == (k > 0 || line > 0));
    if (hasNext) HOLDS(next == (k + 1 < pieces.size() ? pieces[k + 1] : ref.pieces(line + 1)[0]));
    if (hasPrevious) HOLDS(previous == (k > 0 ? pieces[k - 1] : ref.pieces(line - 1).back()));
}

// Another encoding for the model, and two caret places moved with it: unedited, each to the
// character that holds the byte where it stood (the nearest caret place at or before it), or
// the end when that byte is no longer shown; edited, at least to a caret place.
void reread(TranscriptModel& model, Reference& ref, Input& in) {
    const Encoding& to = *encodings()[in.byte() % encodings().size()];
    qsizetype a = ref.caret(in.upTo(ref.text.size())), b = ref.caret(in.upTo(ref.text.size()));
    const Decoded old = ref.decoded();
    const bool edited = ref.edited;
    // Where they stand in the bytes, when the text is theirs alone.
    const qsizetype bytes[] = {edited ? 0 : old.byteOf[a], edited ? 0 : old.byteOf[b]};
    HOLDS(model.setEncoding(to, {&a, &b}) == TranscriptModel::Change::Replaced);
    ref.reread(to);
    if (!edited) {
        const Decoded now = ref.decoded();
        HOLDS(a == now.unitHolding(bytes[0]) && b == now.unitHolding(bytes[1]));
    }
    HOLDS(isCaretPlace(ref, a) && isCaretPlace(ref, b));
}

// A text from elsewhere longer than this is not written: one written again and again in an
// 8-bit encoding grows each time.
constexpr qsizetype kMaxModelText = 64 * 1024;

void runModel(const uint8_t* data, size_t size) {
    Input in{data, size};
    auto buffer = std::make_shared<QByteArray>();  // the socket's received bytes
    bool ended = false;                            // its connection is over
    TranscriptModel model;
    Reference ref;
    // What the model is told, and whether it appended.
    const auto write = [&](const SharedBytes& bytes, bool nowEnded) {
        const bool appends = ref.appends(*bytes, nowEnded);
        const TranscriptModel::Change change = model.setBytes(bytes, bytes->size(), nowEnded);
        HOLDS(change ==
              (appends ? TranscriptModel::Change::Appended : TranscriptModel::Change::Replaced));
        ref.write(*bytes, nowEnded);
    };
    // TOLVIK_FUZZ_TRACE=1 shows each step, to read a failing input by.
    static const bool trace = qEnvironmentVariableIsSet("TOLVIK_FUZZ_TRACE");
    while (!in.done()) {
        const unsigned op = in.byte() % 10;
        if (trace)
            fprintf(stderr, "model step %u at byte %zu: %s, %lld bytes%s, text %s%s\n", op, in.at,
                    qPrintable(ref.encoding->id()), qlonglong(ref.bytes.size()),
                    ref.ended ? " (ended)" : "", qPrintable(hexBytes(ref.text.toUtf8().left(48))),
                    ref.edited ? " (edited)" : "");
        // Bytes after the end are more than a socket gives, but the model takes them: what it
        // showed of a sequence cut short by the end may become a character.
        if (op < 3) {  // an arrival of a few bytes
            buffer->append(receivedBytes(in, 1 + in.byte() % 6));
            ended = false;
            write(buffer, false);
        } else if (op == 3) {  // a run past kPiece, maybe ending in a pair, or many breaks
            const unsigned arg = in.byte();
            if (arg % 2)
                buffer->append(QByteArray(kPiece - 3 + arg / 2 % 6, 'x') + receivedBytes(in, 2));
            else
                buffer->append(QByteArray((1 + arg) * 24, arg % 4 ? '\n' : '\r'));
            ended = false;
            write(buffer, false);
        } else if (op == 4) {  // the user's edit: a few characters, or half of what follows
            const qsizetype at = in.upTo(ref.text.size());
            const unsigned arg = in.byte();
            const qsizetype removed = arg & 0x80 ? (ref.text.size() - at) / 2 : arg % 4;
            const QString inserted = characters(in, arg / 4 % 4);
            model.replace(at, removed, inserted);
            ref.edit(at, std::min(at + removed, ref.text.size()), inserted);
        } else if (op == 5) {  // a new connection starts empty
            buffer = std::make_shared<QByteArray>();
            ended = false;
            write(buffer, false);
        } else if (op == 6) {  // a text from elsewhere: what is shown cut, and maybe more
            QString next = ref.text.left(in.upTo(ref.text.size()));
            next += characters(in, in.byte() % 3);
            // Read in an 8-bit encoding, its UTF-8 is longer than the text was.
            const QByteArray held = heldAs(next);
            if (held.size() > kMaxModelText) continue;
            const bool appends = ref.appends(held, true);
            HOLDS(model.setText(next) == (appends ? TranscriptModel::Change::Appended
                                                  : TranscriptModel::Change::Replaced));
            ref.write(held, true);
        } else if (op == 7) {  // the received bytes, but a copy of them
            write(std::make_shared<const QByteArray>(*buffer), ended);
        } else if (op == 8) {  // the connection ends: nothing more comes
            ended = true;
            write(buffer, true);
        } else {
            reread(model, ref, in);
        }
        checkLines(model, ref);
        for (int i = 0; i < 3; ++i) {
            const qsizetype position = in.upTo(ref.text.size());
            checkAt(model, ref, position, position + in.upTo(ref.text.size() - position));
        }
    }
}

// ---- The box ----

constexpr int kMaxSteps = 200;
constexpr int kMargin = 4;  // the box's margin around the text
// Keeps a run to a few milliseconds: the text, decoded from the bytes, is compared after each
// step.
constexpr qsizetype kMaxText = 64 * 1024;

// Letters and spaces for words; every kind of break, also CR and LF apart; controls; both
// halves of a surrogate pair, alone and together; a separator QTextLayout would break at; a
// raw-byte stand-in and a byte order mark, which show as boxes.
QString boxCharacters(Input& in, unsigned count) {
    static const char16_t alphabet[] = {u'a', u'b',  u' ', u' ',   u'\r',  u'\n',  u'\r',  u'\n', 0,
                                        0x1B, u'\t', 0x7F, 0xD83D, 0xDE00, 0x2028, 0xDCC3, 0xFEFF};
    QString text;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned pick = in.byte() % (std::size(alphabet) + 1);
        if (pick == std::size(alphabet))
            text += u"\U0001F600";
        else
            text += QChar(alphabet[pick]);
    }
    return text;
}

// The same kinds as received bytes: the box's characters in UTF-8 (a surrogate pair's halves as
// its sequence cut), and bytes that are characters only in some encodings or in none.
QByteArray boxBytes(Input& in, unsigned count) {
    // clang-format off
    static constexpr std::string_view alphabet[] = {
        "a", "b", " ", " ", "\r", "\n", "\r", "\n", "\0"sv, "\x1B", "\t", "\x7F",
        "\xF0", "\x9F\x98\x80", "\xE2\x80\xA8", "\xE9", "\x81", "\xC3\xA9", "\xEF\xBB\xBF",
        "\xF0\x9F\x98\x80"};
    // clang-format on
    return pickBytes(in, count, alphabet);
}

// What the box shows for the characters of `text` from `from` to `to`, one for one, by the
// rules in its header: a raw-byte stand-in and a byte order mark as kByteBox, controls as their
// pictures, C1 controls, separators and other lone surrogates as U+FFFD, the rest (tab and whole
// surrogate pairs too) as they are.
NOT_GUIDING QString shownAs(const QString& text, qsizetype from, qsizetype to) {
    QString out;
    for (qsizetype i = from; i < to; ++i) {
        const char16_t u = text[i].unicode();
        const bool paired =
            (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ||
            (QChar::isLowSurrogate(u) && i > 0 && text[i - 1].isHighSurrogate());
        if (paired || u == u'\t')
            out += QChar(u);
        else if ((u >= 0xDC80 && u <= 0xDCFF) || u == 0xFEFF)
            out += kByteBox;
        else if (QChar::isSurrogate(u) || (u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029)
            out += QChar(QChar::ReplacementCharacter);
        else if (u < 0x20)
            out += QChar(char16_t(0x2400 + u));
        else if (u == 0x7F)
            out += QChar(char16_t(0x2421));
        else
            out += QChar(u);
    }
    return out;
}

// Where a search finds `needle`: the first match at or after `from` (forward) or the last before
// it, else the first or last of all (wrapped); -1 when there is none. A match never splits a
// surrogate pair.
NOT_GUIDING qsizetype plainFind(const QString& text, const QString& needle, bool matchCase,
                                bool forward, qsizetype from) {
    const Qt::CaseSensitivity cs = matchCase ? Qt::CaseSensitive : Qt::CaseInsensitive;
    const auto splits = [&](qsizetype at) {
        return at > 0 && at < text.size() && text[at - 1].isHighSurrogate() &&
               text[at].isLowSurrogate();
    };
    std::vector<qsizetype> all;
    for (qsizetype at = 0; at + needle.size() <= text.size(); ++at)
        if (QStringView(text).sliced(at, needle.size()).compare(needle, cs) == 0 && !splits(at) &&
            !splits(at + needle.size()))
            all.push_back(at);
    if (needle.isEmpty() || all.empty()) return -1;
    from = std::clamp<qsizetype>(from, 0, text.size() - needle.size() + 1);
    if (forward) {
        for (const qsizetype at : all)
            if (at >= from) return at;
        return all.front();
    }
    for (auto at = all.rbegin(); at != all.rend(); ++at)
        if (*at < from) return *at;
    return all.back();
}

// What the clipboard gets for `text`: a raw-byte stand-in as U+FFFD, the rest as it is.
NOT_GUIDING QString onClipboard(QString text) {
    for (QChar& c : text)
        if (c.unicode() >= 0xDC80 && c.unicode() <= 0xDCFF) c = QChar::ReplacementCharacter;
    return text;
}

// The caret places one character after and before `p`: CR LF and a surrogate pair are one.
qsizetype nextPlace(const Reference& ref, qsizetype p) {
    return p >= ref.text.size() ? p : ref.caret(p + 1);
}
qsizetype previousPlace(const Reference& ref, qsizetype p) {
    if (p <= 0) return 0;
    const QString& t = ref.text;
    const bool two = p >= 2 && ((t[p - 2] == u'\r' && t[p - 1] == u'\n') ||
                                (t[p - 2].isHighSurrogate() && t[p - 1].isLowSurrogate()));
    return p - (two ? 2 : 1);
}

// What a key must do to the caret and the selection.
enum class Expect {
    PreviousChar,  // one character back, or to the selection's start
    NextChar,      // one character on, or to the selection's end
    Back,          // somewhere before, unless at the start
    On,            // somewhere after, unless at the end
    PreviousRow,   // back, to the row above, unless at the start
    NextRow,       // on, to the row below, unless at the end
    RowStart,      // back, in the same row
    RowEnd,        // on, in the same row
    All,
    TextStart,
    TextEnd,
};

struct KeyStep {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    Expect expect;
};

constexpr auto kShift = Qt::ShiftModifier;
constexpr auto kCtrl = Qt::ControlModifier;
const KeyStep kKeys[] = {
    {Qt::Key_Left, {}, Expect::PreviousChar},
    {Qt::Key_Right, {}, Expect::NextChar},
    {Qt::Key_Left, kShift, Expect::PreviousChar},
    {Qt::Key_Right, kShift, Expect::NextChar},
    {Qt::Key_Up, {}, Expect::PreviousRow},
    {Qt::Key_Down, {}, Expect::NextRow},
    {Qt::Key_Up, kShift, Expect::PreviousRow},
    {Qt::Key_Down, kShift, Expect::NextRow},
    {Qt::Key_Home, {}, Expect::RowStart},
    {Qt::Key_End, {}, Expect::RowEnd},
    {Qt::Key_Home, kShift, Expect::RowStart},
    {Qt::Key_End, kShift, Expect::RowEnd},
    {Qt::Key_PageUp, {}, Expect::Back},
    {Qt::Key_PageDown, {}, Expect::On},
    {Qt::Key_PageUp, kShift, Expect::Back},
    {Qt::Key_PageDown, kShift, Expect::On},
    {Qt::Key_Left, kCtrl, Expect::Back},
    {Qt::Key_Right, kCtrl, Expect::On},
    {Qt::Key_Left, kCtrl | kShift, Expect::Back},
    {Qt::Key_Right, kCtrl | kShift, Expect::On},
    {Qt::Key_A, kCtrl, Expect::All},
    {Qt::Key_Home, kCtrl, Expect::TextStart},
    {Qt::Key_End, kCtrl | kShift, Expect::TextEnd},
};

// One box, its source and the reference, for one input.
class BoxRun {
public:
    explicit BoxRun(Input& in) : in_(in) {
        const unsigned setup = in_.byte();
        box_.resize(433, 187);
        box_.show();
        QApplication::setActiveWindow(&box_);
        box_.setFocus();
        // Half the runs as with assistive technology listening, some over a narrow window of it.
        if (setup & 1) announcer_->setListener([](QAccessibleEvent*) {});
        if (setup & 2) announcer_->setWindow(1 + (setup >> 2) * 16);
        // The window's Change handler.
        QObject::connect(&box_.editor(), &TranscriptEditor::changed, &box_, [this] {
            ++changes_;
            box_.editor().setSelStart(box_.model().length());
        });
        check();
    }

    void step() {
        changes_ = 0;
        expectedChanges_ = 0;
        const unsigned op = in_.byte() % 17;
        // TOLVIK_FUZZ_TRACE=1 shows each step, to read a failing input by.
        static const bool trace = qEnvironmentVariableIsSet("TOLVIK_FUZZ_TRACE");
        if (trace)
            fprintf(stderr, "step %u at byte %zu: length %lld, caret %lld, anchor %lld, top %lld\n",
                    op, in_.at, qlonglong(length()), qlonglong(box_.editor().caretPosition()),
                    qlonglong(anchor()), qlonglong(box_.layout().firstVisiblePosition()));
        switch (op) {
            case 0:
            case 1:
                arrive(boxBytes(in_, 1 + in_.byte() % 8));
                break;
            case 2:
                arrive(longRun());
                break;
            case 3:
                newConnection();
                break;
            case 4:
                fromElsewhere();
                break;
            case 5:
                selectByApi();
                break;
            case 6:
            case 7:
                key();
                break;
            case 8:
            case 9:
                mouse();
                break;
            case 10:
                copy();
                break;
            case 11:
            case 12:
                edit();
                break;
            case 13:
                find();
                break;
            case 14:
                scroll();
                break;
            case 15:
                reread();
                break;
            default:
                end();
                break;
        }
        HOLDS(changes_ == expectedChanges_);
        check();
    }

private:
    qsizetype length() const { return ref_.text.size(); }
    qsizetype anchor() const {
        return box_.editor().caretPosition() == box_.editor().selectionStart()
                   ? box_.editor().selectionEnd()
                   : box_.editor().selectionStart();
    }

    // After a change of the text (the reference's already) the handler puts the caret at the end.
    void changed() {
        ++expectedChanges_;
        revealed_ = true;
        HOLDS(box_.editor().caretPosition() == length() && !box_.editor().hasSelection());
    }

    // As the program does on an arrival: the socket appends in place, the handler peeks and
    // writes what it got, which the window shows from the socket's buffer. Bytes after the end
    // come on a new connection.
    void arrive(const QByteArray& more) {
        if (sent_.size() + more.size() > kMaxText) return;
        if (sock_.ended) {
            sock_.startBuffer();
            sent_.clear();
        }
        sock_.arrive(more);
        sent_ += more;
        deliver();
    }
    void deliver() {
        {
            ReceivedData peek;
            sock_.PeekData(peek);
            box_.editor().setBytes(peek.bytes, peek.size, peek.ended);
        }
        // A copy: the buffer stays unshared, and the socket appends to it in place.
        ref_.write(QByteArrayView(*sock_.received).toByteArray(), sock_.ended);
        changed();
        // The box reads the socket's buffer itself, never a copy of it.
        HOLDS(box_.model().record().bytes() == sock_.received);
        sock_.calls.clear();
    }

    // A line past a piece (one word, words to wrap, characters of two bytes or of a surrogate
    // pair in UTF-8, bytes each in the 8-bit encodings), or thousands of breaks.
    QByteArray longRun() {
        const unsigned arg = in_.byte();
        switch (arg % 6) {
            case 0:
                return QByteArray(kPiece - 3 + arg / 8 % 8, 'x') + boxBytes(in_, 2);
            case 1:
                return QByteArray("ab ").repeated(kPiece / 3 + arg / 8 % 8) + boxBytes(in_, 2);
            case 2:
                return QByteArray("\xC3\xA9").repeated(kPiece / 2 - 2 + arg / 8 % 4) +
                       boxBytes(in_, 2);
            case 3:
                return QByteArray("\xF0\x9F\x98\x80").repeated(kPiece / 2 - 2 + arg / 8 % 4) +
                       boxBytes(in_, 2);
            case 4:
                return QByteArray(arg * 24, arg & 8 ? '\n' : '\r');
            default:
                return QByteArray("\r\n").repeated(arg * 12);
        }
    }

    // The old buffer stays as it was with whoever holds it.
    void newConnection() {
        const std::shared_ptr<QByteArray> old = sock_.received;
        const QByteArray oldSent = sent_;
        sock_.startBuffer();
        sent_ = boxBytes(in_, in_.byte() % 4);
        sock_.arrive(sent_);
        deliver();
        HOLDS(*old == oldSent);
    }

    // The connection ends: a UTF-8 sequence cut short at the end shows, byte by byte.
    void end() {
        if (sock_.ended) return;
        sock_.ended = true;
        deliver();
    }

    // A text written from elsewhere: what is shown, or part of it and more. It is held as its
    // UTF-8 and read as the received bytes are, in the encoding chosen; in an 8-bit one the text
    // shown is longer than the text written, so one written again and again grows, and past
    // kMaxText is not written.
    void fromElsewhere() {
        const unsigned arg = in_.byte();
        QString next;
        if (arg % 4 == 0)
            next = ref_.text;
        else
            next = ref_.text.left(in_.upTo(length())) + boxCharacters(in_, arg / 4 % 6);
        const QByteArray held = heldAs(next);
        if (held.size() > kMaxText) return;
        box_.editor().setText(next);
        ref_.write(held, true);
        changed();
    }

    // Another encoding, by the API or the menu's Encoding, which shows the one chosen checked:
    // the same bytes and the user's edits over them read anew, a change of the text (the same
    // encoding again is none), and the box tells of a choice in its menu.
    void reread() {
        const unsigned arg = in_.byte();
        const Encoding& to = *encodings()[arg % encodings().size()];
        const bool changes = &to != ref_.encoding;
        int told = 0;
        QObject context;
        QObject::connect(&box_, &TranscriptBox::encodingChanged, &context,
                         [&](const Encoding& chosen) {
                             ++told;
                             HOLDS(&chosen == &to);
                         });
        if (arg & 4) {
            std::unique_ptr<QMenu> menu(box_.createContextMenu());
            QMenu* choices = nullptr;
            for (QAction* action : menu->actions())
                if (action->menu()) choices = action->menu();
            HOLDS(choices);
            const QList<QAction*> items = choices->actions();
            HOLDS(items.size() == encodings().size());
            for (qsizetype i = 0; i < items.size(); ++i)
                HOLDS(items[i]->isChecked() == (encodings()[i] == ref_.encoding));
            items[arg % encodings().size()]->trigger();
        } else {
            box_.editor().setEncoding(to);
        }
        HOLDS(told == (changes && arg & 4 ? 1 : 0));
        HOLDS(&box_.model().encoding() == &to);
        if (changes) {
            ref_.reread(to);
            changed();
        }
    }

    void selectByApi() {
        const qsizetype a = in_.upTo(length() + 4) - 2;
        const qsizetype b = in_.upTo(length() + 4) - 2;
        if (in_.byte() & 1) {
            box_.editor().select(a, b);
            HOLDS(anchor() == ref_.caret(a));
        } else {
            box_.editor().setSelStart(b);
            HOLDS(!box_.editor().hasSelection());
        }
        HOLDS(box_.editor().caretPosition() == ref_.caret(b));
        revealed_ = true;
    }

    void key() {
        const KeyStep& k = kKeys[in_.byte() % std::size(kKeys)];
        const bool extend = k.modifiers & kShift;
        const qsizetype caret = box_.editor().caretPosition(), oldAnchor = anchor();
        const qsizetype start = box_.editor().selectionStart(), end = box_.editor().selectionEnd();
        const QRect was = box_.layout().caretRect(box_.editor().caretPosition());
        const qsizetype top = box_.layout().firstVisiblePosition();
        QTest::keyClick(&box_, k.key, k.modifiers);
        const qsizetype now = box_.editor().caretPosition(), nowAnchor = anchor();
        revealed_ = true;
        // Which row the caret shows in, when the box has not scrolled.
        const QRect is = box_.layout().caretRect(box_.editor().caretPosition());
        const bool rowsKnown = !was.isEmpty() && top == box_.layout().firstVisiblePosition();
        switch (k.expect) {
            case Expect::PreviousChar:
                HOLDS(now == (!extend && start != end ? start : previousPlace(ref_, caret)));
                break;
            case Expect::NextChar:
                HOLDS(now == (!extend && start != end ? end : nextPlace(ref_, caret)));
                break;
            case Expect::Back:
                HOLDS(now < caret || caret == 0);
                break;
            case Expect::On:
                HOLDS(now > caret || caret == length());
                break;
            case Expect::PreviousRow:
                HOLDS(now < caret || caret == 0);
                if (rowsKnown) HOLDS(is.top() < was.top() || now == 0);
                break;
            case Expect::NextRow:
                HOLDS(now > caret || caret == length());
                if (rowsKnown) HOLDS(is.top() > was.top() || now == length());
                break;
            case Expect::RowStart:
                HOLDS(now <= caret && ref_.lineAt(now) == ref_.lineAt(caret));
                if (rowsKnown) HOLDS(is.top() == was.top());
                break;
            case Expect::RowEnd:
                HOLDS(now >= caret && ref_.lineAt(now) == ref_.lineAt(caret));
                if (rowsKnown) HOLDS(is.top() == was.top());
                break;
            case Expect::All:
                HOLDS(now == length() && nowAnchor == 0);
                return;
            case Expect::TextStart:
                HOLDS(now == 0);
                break;
            case Expect::TextEnd:
                HOLDS(now == length());
                break;
        }
        HOLDS(nowAnchor == (extend ? oldAnchor : now));
    }

    // A point in the viewport, or for a drag maybe above or below it.
    QPoint point(bool outside = false) {
        const QSize size = box_.viewport()->size();
        // Never (0, 0): QTest takes a null point for the widget's centre.
        const int x = 1 + int(in_.byte()) * (size.width() - 1) / 256;
        const unsigned y = in_.byte();
        if (outside && y >= 240) return {x, y & 1 ? -8 : size.height() + 8};
        return {x, int(y) * size.height() / 256};
    }

    void mouse() {
        QWidget* view = box_.viewport();
        const unsigned kind = in_.byte() % 3;
        const QPoint at = point();
        revealed_ = true;
        if (kind == 0) {  // a click or a shift-click
            const bool shift = in_.byte() & 1;
            const qsizetype to = box_.layout().positionAt(at, box_.editor().caretPosition()),
                            oldAnchor = anchor();
            const qsizetype top = box_.layout().firstVisiblePosition();
            QTest::mouseClick(view, Qt::LeftButton, shift ? kShift : Qt::NoModifier, at);
            HOLDS(box_.editor().caretPosition() == to && anchor() == (shift ? oldAnchor : to));
            // The caret shows in the row clicked, or above it when the click was below the
            // text; only the top margin lies above the first row.
            const QRect caret = box_.layout().caretRect(box_.editor().caretPosition());
            if (top == box_.layout().firstVisiblePosition() && at.y() >= kMargin)
                HOLDS(caret.top() <= at.y());
        } else if (kind == 1) {  // a double click selects a word, never across a break
            QTest::mouseClick(view, Qt::LeftButton, {}, at);
            const qsizetype on = box_.layout().positionAt(at, box_.editor().caretPosition());
            QTest::mouseDClick(view, Qt::LeftButton, {}, at);
            QTest::mouseRelease(view, Qt::LeftButton, {}, at);
            HOLDS(box_.editor().selectionStart() <= on && on <= box_.editor().selectionEnd());
            const QString word = box_.editor().selectedText();
            HOLDS(!word.contains(u'\r') && !word.contains(u'\n'));
        } else {  // a drag, maybe from a shift-press, maybe out of the box
            const bool shift = in_.byte() & 1;
            const qsizetype from = box_.layout().positionAt(at, box_.editor().caretPosition()),
                            oldAnchor = anchor();
            QTest::mousePress(view, Qt::LeftButton, shift ? kShift : Qt::NoModifier, at);
            const qsizetype dragAnchor = shift ? oldAnchor : from;
            HOLDS(box_.editor().caretPosition() == from && anchor() == dragAnchor);
            QPoint to = at;
            for (unsigned moves = 1 + in_.byte() % 3; moves > 0; --moves) {
                to = point(true);
                const qsizetype expected =
                    box_.layout().positionAt(to, box_.editor().caretPosition());
                QTest::mouseMove(view, to);
                HOLDS(box_.editor().caretPosition() == expected && anchor() == dragAnchor);
            }
            QTest::mouseRelease(view, Qt::LeftButton, {}, to);
        }
    }

    // Find, on from the caret or back from the selection's start, with or without regard to
    // case: the match a plain search finds is selected (its ends at caret places); none leaves
    // the caret and the selection as they were.
    void find() {
        const unsigned arg = in_.byte();
        QString needle = boxCharacters(in_, 1 + arg / 2 % 3);
        if (arg & 1 && length() > 0)
            needle = ref_.text.mid(in_.upTo(length() - 1), 1 + arg / 2 % 4);
        const bool matchCase = arg & 8, forward = !(arg & 16);
        const qsizetype caret = box_.editor().caretPosition(), oldAnchor = anchor();
        const qsizetype from = forward ? caret : box_.editor().selectionStart();
        const qsizetype at = plainFind(ref_.text, needle, matchCase, forward, from);
        std::optional<TranscriptEditor::FindResult> result;
        QObject context;
        QObject::connect(&box_.editor(), &TranscriptEditor::findEnded, &context,
                         [&](TranscriptEditor::FindResult r) { result = r; });
        box_.editor().find(needle, matchCase, forward);
        while (!result) QCoreApplication::processEvents();
        HOLDS(result->found == (at >= 0));
        if (at < 0) {
            HOLDS(box_.editor().caretPosition() == caret && anchor() == oldAnchor);
            return;
        }
        HOLDS(anchor() == ref_.caret(at) &&
              box_.editor().caretPosition() == ref_.caret(at + needle.size()));
        revealed_ = true;
    }

    // The clipboard gets the exact characters selected (a byte that is no character as U+FFFD),
    // or keeps what it had.
    void expectClipboard(const QString& before) {
        const QString selected = onClipboard(
            ref_.text.sliced(box_.editor().selectionStart(),
                             box_.editor().selectionEnd() - box_.editor().selectionStart()));
        HOLDS(QGuiApplication::clipboard()->text() ==
              (box_.editor().hasSelection() ? selected : before));
    }

    void copy() {
        const QString before = QStringLiteral("before");
        QGuiApplication::clipboard()->setText(before);
        if (in_.byte() & 1)
            QTest::keyClick(&box_, Qt::Key_C, kCtrl);
        else
            box_.editor().copy();
        expectClipboard(before);
    }

    // What the clipboard holds for a paste: what a copy left there, or a text of breaks, NULs
    // and the rest.
    QString clipboardForPaste() {
        QClipboard* clipboard = QGuiApplication::clipboard();
        const unsigned arg = in_.byte();
        if (arg & 1 || clipboard->text().size() + length() > kMaxText) {
            QString text = boxCharacters(in_, arg / 4 % 8);
            if (arg & 2) text += QStringLiteral("\r\n");
            text += QChar(0);
            clipboard->setText(text);
        }
        return clipboard->text();
    }

    void edit() {
        const qsizetype caret = box_.editor().caretPosition();
        const qsizetype start = box_.editor().selectionStart(), end = box_.editor().selectionEnd();
        const bool selected = start != end;
        qsizetype from = start, to = end;
        QString inserted;
        bool changes = true;
        const bool received = box_.model().record().bytes() == sock_.received;
        switch (in_.byte() % 11) {
            case 0: {  // a typed letter or space
                const char typed = "abz "[in_.byte() % 4];
                QTest::keyClick(&box_, typed);
                inserted = QChar(typed);
                break;
            }
            case 1:  // a character past the BMP, typed as one key
                inserted = QString::fromUcs4(U"\U0001F600");
                QTest::sendKeyEvent(QTest::Click, &box_, Qt::Key_unknown, inserted, {});
                break;
            case 2:
                QTest::keyClick(&box_, Qt::Key_Backspace);
                if (!selected) from = previousPlace(ref_, caret);
                changes = selected || caret > 0;
                break;
            case 3:
                QTest::keyClick(&box_, Qt::Key_Delete);
                if (!selected) to = nextPlace(ref_, caret);
                changes = selected || caret < length();
                break;
            case 4:
                QTest::keyClick(&box_, Qt::Key_Return);
                inserted = QStringLiteral("\r\n");
                break;
            case 5: {
                const QString before = QStringLiteral("before");
                QGuiApplication::clipboard()->setText(before);
                QTest::keyClick(&box_, Qt::Key_X, kCtrl);
                HOLDS(QGuiApplication::clipboard()->text() ==
                      (selected ? onClipboard(ref_.text.sliced(start, end - start)) : before));
                changes = selected;
                break;
            }
            case 6:
                inserted = clipboardForPaste();
                QTest::keyClick(&box_, Qt::Key_V, kCtrl);
                changes = !inserted.isEmpty();
                break;
            case 7: {  // the API, anywhere, even inside CR LF or a pair
                from = in_.upTo(length() + 2) - 1;
                to = in_.upTo(length() + 2) - 1;
                inserted = boxCharacters(in_, in_.byte() % 4);
                box_.editor().replace(from, to, inserted);
                from = std::clamp<qsizetype>(from, 0, length());
                to = std::clamp<qsizetype>(to, from, length());
                changes = from < to || !inserted.isEmpty();  // nothing for nothing is no change
                break;
            }
            case 8:
                return menu();
            default: {  // Ctrl+Backspace, Ctrl+Delete: the selection, or up to a word's edge
                const bool forward = in_.byte() & 1;
                QTest::keyClick(&box_, forward ? Qt::Key_Delete : Qt::Key_Backspace, kCtrl);
                if (!selected) {
                    // One run of characters next to the caret, from or to another caret place.
                    const qsizetype removed = length() - box_.model().length();
                    HOLDS(removed >= 0);
                    (forward ? to : from) = forward ? caret + removed : caret - removed;
                    HOLDS(isCaretPlace(ref_, from) && isCaretPlace(ref_, to));
                    changes = removed > 0;
                }
                break;
            }
        }
        if (changes) {
            ref_.edit(from, to, inserted);
            changed();
        }
        // An edit lies over the received bytes: the model still reads the socket's buffer.
        if (received) HOLDS(box_.model().record().bytes() == sock_.received);
    }

    // An item of the context menu, when the menu offers it.
    void menu() {
        std::unique_ptr<QMenu> menu(box_.createContextMenu());
        QList<QAction*> actions;
        for (QAction* action : menu->actions())
            if (!action->isSeparator()) actions << action;
        // cut, copy, paste, delete, select all; find, save as, save selection as, the encoding's
        // submenu (reread() picks from it), follow new data, show as hex, show arrival times
        // (the last three not picked)
        HOLDS(actions.size() == 12);
        const qsizetype start = box_.editor().selectionStart(), end = box_.editor().selectionEnd();
        const bool selected = start != end;
        const int pick = in_.byte() % 5;
        QString pasted;
        if (pick == 2) pasted = clipboardForPaste();
        const QString before = QStringLiteral("before");
        if (pick < 2) QGuiApplication::clipboard()->setText(before);
        // Paste is offered while the clipboard has text, which may be empty.
        const bool offered[] = {selected, selected, actions[2]->isEnabled(), selected,
                                length() > 0};
        HOLDS(actions[pick]->isEnabled() == offered[pick]);
        if (pick == 2 && !pasted.isEmpty()) HOLDS(offered[pick]);
        if (!offered[pick]) return;
        actions[pick]->trigger();
        if (pick < 2)
            HOLDS(QGuiApplication::clipboard()->text() ==
                  onClipboard(ref_.text.sliced(start, end - start)));
        if (pick == 0 || pick == 3 || (pick == 2 && !pasted.isEmpty())) {
            ref_.edit(start, end, pick == 2 ? pasted : QString());
            changed();
        }
        if (pick == 4) {
            HOLDS(box_.editor().selectionStart() == 0 && box_.editor().selectionEnd() == length());
            revealed_ = true;
        }
    }

    void scroll() {
        const unsigned arg = in_.byte();
        switch (arg % 6) {
            case 0:
                box_.layout().scrollRows(int(in_.byte()) - 128);
                revealed_ = false;
                break;
            case 1: {  // a notch of the wheel, or a touchpad's pixels
                const int amount = int(in_.byte()) - 128;
                const bool pixels = arg & 8;
                QWheelEvent wheel(QPointF(10, 10), QPointF(10, 10),
                                  pixels ? QPoint(0, amount) : QPoint(),
                                  QPoint(0, pixels ? 0 : amount * 8), Qt::NoButton, Qt::NoModifier,
                                  Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(box_.viewport(), &wheel);
                revealed_ = false;
                break;
            }
            case 2: {  // a character brought into view is on screen
                const qsizetype at = ref_.caret(in_.upTo(length()));
                box_.layout().ensureVisible(at);
                revealed_ = false;
                if (at < length()) {
                    const QRect shown = box_.layout().characterRect(at);
                    HOLDS(!shown.isEmpty() && box_.viewport()->rect().contains(shown));
                }
                break;
            }
            case 3:  // what the event loop has waiting: paints, the caret's blink
                QCoreApplication::processEvents();
                break;
            case 4:
                accessible();
                break;
            default:  // another size, rows of a screenful or more; the window's own, mostly
                if (arg & 8)
                    box_.resize(120 + int(in_.byte()) * 2, 60 + int(in_.byte()));
                else
                    box_.resize(433, 187);
                revealed_ = false;
                break;
        }
    }

    // Assistive technology reads the last accessibleWindow() characters, NULs as U+2400.
    void accessible() {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&box_);
        HOLDS(face && face->textInterface());
        QAccessibleTextInterface* text = face->textInterface();
        const qsizetype count = std::min(length(), announcer_->window());
        HOLDS(text->characterCount() == count);
        const int from = int(in_.upTo(count));
        const int to = from + int(in_.upTo(std::min<qsizetype>(count - from, 64)));
        const qsizetype base = length() - count;
        HOLDS(text->text(from, to) ==
              withoutNul(QStringView(ref_.text).sliced(base + from, to - from)));
        HOLDS(text->cursorPosition() == box_.editor().caretPosition() - base ||
              box_.editor().caretPosition() < base);
    }

    void check() {
        const qsizetype n = length();
        // The socket's buffer holds the bytes it received, whatever the user did.
        HOLDS(*sock_.received == sent_);
        HOLDS(box_.model().length() == n);
        const qsizetype caret = box_.editor().caretPosition();
        const qsizetype start = box_.editor().selectionStart(), end = box_.editor().selectionEnd();
        HOLDS(start <= end && (caret == start || caret == end));
        HOLDS(isCaretPlace(ref_, caret) && isCaretPlace(ref_, start) && isCaretPlace(ref_, end));
        HOLDS(box_.editor().hasSelection() == (start != end));
        HOLDS(box_.editor().selectedText() == ref_.text.sliced(start, end - start));

        checkLines(box_.model(), ref_);
        const qsizetype position = in_.upTo(n);
        checkAt(box_.model(), ref_, position, position + in_.upTo(n - position));

        // The rows on screen: the text from the first one shown, a line's rows one after another,
        // each line's first row after the break.
        const QStringList rows = box_.layout().visibleRows();
        HOLDS(!rows.isEmpty());
        qsizetype at = box_.layout().firstVisiblePosition();
        HOLDS(at >= 0 && at <= n);
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QString& row = rows[i];
            HOLDS(!row.contains(u'\r') && !row.contains(u'\n'));
            const qsizetype line = ref_.lineAt(at);
            const qsizetype lineEnd = ref_.ends[line];
            HOLDS(at + row.size() <= lineEnd);
            HOLDS(row == shownAs(ref_.text, at, at + row.size()));
            at += row.size();
            if (at == lineEnd && i + 1 < rows.size()) {
                HOLDS(line + 1 < qsizetype(ref_.starts.size()));
                at = ref_.starts[line + 1];
            }
        }

        static QImage image(box_.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
        box_.viewport()->render(&image);

        // A caret put somewhere is on screen, and a click on it finds it there; but not before
        // a space or tab: those at a row's end may hang past the width, where QTextLayout
        // shows several places at the right edge.
        if (revealed_) {
            const QRect shown = box_.layout().caretRect(box_.editor().caretPosition());
            HOLDS(!shown.isEmpty() && box_.viewport()->rect().contains(shown));
            const bool beforeSpace =
                caret < n && (ref_.text[caret] == u' ' || ref_.text[caret] == u'\t');
            if (!beforeSpace) HOLDS(box_.layout().positionAt(shown.center(), -1) == caret);
        }
    }

    Input& in_;
    test::FakeWinsock sock_;
    QByteArray sent_;  // what the socket received on its connection
    TranscriptBox box_;
    TranscriptAnnouncer* announcer_ = makeAccessible(&box_);
    Reference ref_;
    int changes_ = 0;
    int expectedChanges_ = 0;
    bool revealed_ = true;  // the caret was put somewhere since the last scroll
};

void runBox(const uint8_t* data, size_t size) {
    {
        Input in{data, size};
        BoxRun run(in);
        for (int steps = 0; steps < kMaxSteps && !in.done(); ++steps) run.step();
    }
    // What the window system queued for the box (shown, exposed, activated) goes now that the
    // box is gone, rather than piling up from run to run.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz_transcript";
    static char* argv[] = {name, nullptr};
    // Never destroyed: libFuzzer may end the process from anywhere.
    static QApplication* app = new QApplication(argc, argv);
    (void)app;
    QFont font(QStringLiteral("DejaVu Sans"));  // the window's
    font.setPointSizeF(7.5);
    QApplication::setFont(font);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    runModel(data, size);
    runBox(data, size);
    return 0;
}
