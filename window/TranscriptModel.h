#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>
#include <vector>

#include "socket/Winsock.h"

namespace tolvik {

// The text of the incoming-data box and the index of its lines; no widgets (Qt Core only).
//
// Text. Either a prefix of a received buffer of the socket control (a reference and a length:
// no copy of the transcript of its own, so the socket keeps appending to its buffer in place),
// or a text of its own (what was written from elsewhere, or what the user's edits made of it).
// Positions and lengths are 64-bit: a transcript may pass 2^31 characters.
//
// Lines. CR LF, a lone CR and LF are each one line break, also when the CR and the LF came in
// different writes; n breaks make n + 1 lines. Line i runs from lineStart(i) to lineEnd(i), the
// break not included. The index holds about four bytes a line and never moves as a whole when
// it grows.
//
// Pieces. A line longer than kPiece characters is shown in pieces of at most kPiece + 1
// characters, so that laying out what is on screen never costs more than a few pieces whatever
// the line's length. Piece k of a line starts k * kPiece characters into it, one later when that
// would cut a surrogate pair (so a piece holds kPiece - 1 to kPiece + 1 characters, the last one
// fewer, never none). The pieces exist only for the view: text(), copies and positions know
// nothing of them. Every line, empty ones too, has at least one piece; only an empty line has an
// empty piece.
class TranscriptModel {
public:
    static constexpr qsizetype kPiece = 4096;

    // What a setText() did, for the view to keep or drop what it has laid out.
    enum class Change { Appended, Replaced };

    // Replaces the text. When `text` shares its storage with `*source` (QString::isSharedWith),
    // only a reference to `source` and the length are kept; when it then extends the text held
    // before, only the new part is scanned for line breaks and the result is Appended. Any other
    // text is kept as a text of its own; it is Appended when it starts with the old text.
    Change setText(const QString& text, const ReceivedText& source = nullptr);

    // The whole text: O(1) when it is a whole received buffer or a text of its own.
    QString text() const;
    // The whole text without a copy; valid until the model or the source buffer next changes.
    QStringView view() const;
    qsizetype length() const;
    QChar at(qsizetype position) const { return view()[position]; }
    // The exact characters from `from` to `to`.
    QString copy(qsizetype from, qsizetype to) const;

    qsizetype lineCount() const;
    qsizetype lineStart(qsizetype line) const;
    qsizetype lineEnd(qsizetype line) const;
    // The line a position lies in; a position inside or right after a break belongs to the line
    // that the break ends or starts, as a caret there would show: lineAt(lineEnd(i)) == i, and
    // lineAt(lineStart(i + 1)) == i + 1.
    qsizetype lineAt(qsizetype position) const;

    // A piece: a part of line `line` from `start` to `end` (at most kPiece + 1 characters).
    struct Piece {
        qsizetype line = 0;
        qsizetype start = 0;
        qsizetype end = 0;
        bool operator==(const Piece&) const = default;
    };
    // The piece a position lies in (a position at a piece's end lies in the next piece of the
    // same line, if there is one).
    Piece pieceAt(qsizetype position) const;
    // The pieces before and after one; false at the start or end of the text.
    bool previousPiece(Piece& piece) const;
    bool nextPiece(Piece& piece) const;

    // The nearest place a caret may stand at or after `position`: never between CR and LF, never
    // inside a surrogate pair, never past the end.
    qsizetype caretPosition(qsizetype position) const;

    // The user's edit: `removed` characters at `position` give way to `inserted`. Unless the
    // received text is borrowed (below), the text becomes a text of its own (the first edit of a
    // received text copies it once); later edits cost the characters after the edit, not the
    // lines before it. When the buffer the edited text came from is set again (the next arrival),
    // only the lines from the first edit on are scanned.
    void replace(qsizetype position, qsizetype removed, QStringView inserted);

    // The buffer the text is a prefix of; null while the text is one of its own.
    const ReceivedText& received() const { return source_; }

    // A loan of the received buffer (Winsock::LendReceived). After borrow(), which needs a
    // received text shown, replace() edits the buffer itself in place, at the cost of the
    // characters after the edit, and keeps what each edit removed; characters after the text
    // shown (read ahead by the socket) move along. revert() puts every character of the buffer
    // back as it was lent and shows the received text again (the lines from the first edit on
    // are scanned again); setText() reverts first. Edits that would keep more than kUndoLimit
    // removed characters end the loan instead: the text becomes a text of its own (a copy of
    // what remains after the edit) and the buffer is put back at once; borrowed() then says
    // false, and the lender may be told the loan is over.
    static constexpr qsizetype kUndoLimit = qsizetype(1) << 23;
    void borrow();
    bool borrowed() const { return borrowed_; }
    void revert();

private:
    // Line starts after the first line (which starts at 0), kept in chunks: each chunk holds the
    // starts of up to kChunk lines as 32-bit offsets from its base, which is its first start
    // (offsets[0] == 0). Edits shift the chunks after them by changing base and firstLine only.
    static constexpr qsizetype kChunk = 4096;
    struct Chunk {
        qsizetype base = 0;       // the first start in the chunk; every offset is relative to it
        qsizetype firstLine = 0;  // the line that starts at base
        std::vector<uint32_t> offsets;
    };

    qsizetype startCount() const;
    qsizetype chunkOfLine(qsizetype line) const;
    qsizetype startsUpTo(qsizetype position) const;
    void pushStart(qsizetype position);
    void scanFrom(qsizetype from);
    void dropStartsFrom(qsizetype position);
    void spliceStarts(qsizetype first, qsizetype last, const std::vector<qsizetype>& starts,
                      qsizetype shift);
    qsizetype pieceStart(qsizetype lineStart, qsizetype lineEnd, qsizetype k) const;
    Piece piece(qsizetype line, qsizetype k) const;
    void editOwn(qsizetype position, qsizetype removed, QStringView inserted);
    void editLent(qsizetype position, qsizetype removed, QStringView inserted);
    void endLoan(qsizetype position, qsizetype removed, QStringView inserted);
    void restoreLent();

    // The text: a prefix of `source_` when it is set, else `own_`. Never a QString copy of the
    // source: that would make the socket's next append copy its whole buffer.
    ReceivedText source_;
    qsizetype sourceLength_ = 0;
    QString own_;
    // While own_ is the user's edit of a received text: that buffer, and where the first edit
    // was. Before that place own_ and the buffer hold the same characters.
    ReceivedText editedFrom_;
    qsizetype firstEdit_ = 0;
    // While the received buffer is borrowed: the length it was lent at, and the edits made to
    // it, each as where it was, how many characters it inserted and what it removed. Each entry
    // counts kUndoEntryCost characters towards kUndoLimit besides the characters it keeps.
    struct Undo {
        qsizetype position = 0;
        qsizetype inserted = 0;
        QString removed;
    };
    static constexpr qsizetype kUndoEntryCost = 16;
    bool borrowed_ = false;
    qsizetype lentLength_ = 0;
    std::vector<Undo> undo_;
    qsizetype undoCost_ = 0;
    std::vector<Chunk> chunks_;
};

}  // namespace tolvik
