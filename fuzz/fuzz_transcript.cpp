// The transcript model against a plain reference, over sequences of arrivals, user edits, new
// connections and texts from elsewhere taken from the input.
// Holds: after each step the model has the reference's text, says whether the step appended as
// the reference does, and has its lines; pieces, lines, carets and copies at positions taken
// from the input are those the reference finds by walking the text.
#include <QString>
#include <algorithm>
#include <cstdlib>
#include <memory>

#include "window/TranscriptModel.h"

using namespace tolvik;
using Piece = TranscriptModel::Piece;

#define HOLDS(condition) \
    if (!(condition)) std::abort()

namespace {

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

// A few characters: letters, breaks, NUL, a lone half of a surrogate pair or a whole pair.
QString characters(Input& in, unsigned count) {
    static const char16_t alphabet[] = {u'a', u'\r', u'\n', 0, 0xD83D, 0xDE00, u'\r', u'\n'};
    QString text;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned pick = in.byte() % 9;
        if (pick == 8)
            text += u"\U0001F600";
        else
            text += QChar(alphabet[pick]);
    }
    return text;
}

// What the model must show, found by walking the text from the start.
struct Reference {
    QString text;
    std::vector<qsizetype> starts{0}, ends{0};

    void set(const QString& to) {
        text = to;
        starts = {0};
        ends.clear();
        for (qsizetype i = 0; i < text.size(); ++i) {
            const bool crlf = text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n';
            if (crlf || text[i] == u'\r' || text[i] == u'\n') {
                ends.push_back(i);
                i += crlf ? 1 : 0;
                starts.push_back(i + 1);
            }
        }
        ends.push_back(text.size());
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

void checkLines(const TranscriptModel& model, const Reference& ref) {
    HOLDS(model.text() == ref.text);
    HOLDS(model.length() == ref.text.size());
    HOLDS(model.lineCount() == qsizetype(ref.starts.size()));
    for (size_t i = 0; i < ref.starts.size(); ++i) {
        HOLDS(model.lineStart(i) == ref.starts[i]);
        HOLDS(model.lineEnd(i) == ref.ends[i]);
    }
}

// The piece, line and caret at a position, the pieces around it, and a copy from it.
void checkAt(const TranscriptModel& model, const Reference& ref, qsizetype position, qsizetype to) {
    const qsizetype line = ref.lineAt(position);
    HOLDS(model.lineAt(position) == line);
    HOLDS(model.caretPosition(position) == ref.caret(position));
    HOLDS(model.copy(position, to) == ref.text.sliced(position, to - position));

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in{data, size};
    auto buffer = std::make_shared<QString>();  // the socket's received text
    TranscriptModel model;
    Reference ref;
    while (!in.done()) {
        const unsigned op = in.byte() % 8;
        QString next = ref.text;
        TranscriptModel::Change change = TranscriptModel::Change::Appended;
        if (op < 3) {  // an arrival of a few characters
            buffer->append(characters(in, 1 + in.byte() % 6));
        } else if (op == 3) {  // a run past kPiece, maybe ending in a pair, or many breaks
            const unsigned arg = in.byte();
            if (arg % 2)
                buffer->append(QString(kPiece - 3 + arg / 2 % 6, u'x') + characters(in, 2));
            else
                buffer->append(QString(arg * 24, arg % 4 ? u'\n' : u'\r'));
        } else if (op == 4) {  // the user's edit: a few characters, or half of what follows
            const qsizetype at = in.upTo(ref.text.size());
            const unsigned arg = in.byte();
            const qsizetype removed = arg & 0x80 ? (ref.text.size() - at) / 2 : arg % 4;
            const QString inserted = characters(in, arg / 4 % 4);
            model.replace(at, removed, inserted);
            ref.set(next.replace(at, removed, inserted));
        } else if (op == 5) {  // a new connection starts empty
            buffer = std::make_shared<QString>();
        } else if (op == 6) {  // a text from elsewhere: what is there cut, and maybe more
            next.truncate(in.upTo(next.size()));
            next += characters(in, in.byte() % 3);
            change = model.setText(next);
        } else {  // the received text, but a copy of it
            next = QStringView(*buffer).toString();
            change = model.setText(next, buffer);
        }
        if (op < 4 || op == 5) {
            next = *buffer;
            change = model.setText(next, buffer);
        }
        if (op != 4) {
            const bool appended = next.startsWith(ref.text) || ref.text.isEmpty();
            HOLDS(change == (appended ? TranscriptModel::Change::Appended
                                      : TranscriptModel::Change::Replaced));
            ref.set(next);
        }
        checkLines(model, ref);
        for (int i = 0; i < 3; ++i) {
            const qsizetype position = in.upTo(ref.text.size());
            checkAt(model, ref, position, position + in.upTo(ref.text.size() - position));
        }
    }
    return 0;
}
