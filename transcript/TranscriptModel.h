#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "encoding/Encoding.h"
#include "transcript/DecodedRecord.h"
#include "transcript/LineIndex.h"

namespace tolvik {

// Text for the clipboard or another program: a byte that is no character (a raw-byte stand-in)
// becomes U+FFFD, since text has no other way to carry it.
QString forClipboard(QString text);

// The transcript as it was when it was taken, whatever comes later, to be written out: stretches
// of the received bytes (which are only ever appended to) and of what the user typed. Costs the
// stretches, not the bytes.
class TextSnapshot {
public:
    // `length` bytes of the record from `from`, or `length` units of the typed text.
    struct Stretch {
        bool added = false;
        qsizetype from = 0;
        qsizetype length = 0;
    };
    const std::vector<Stretch>& stretches() const { return stretches_; }
    QByteArrayView received() const { return QByteArrayView(*bytes_); }
    QStringView added() const { return added_; }
    // The encoding the typed text is written in.
    const Encoding& encoding() const { return *encoding_; }
    // Bytes and typed units together: the size of the work of writing it.
    qsizetype size() const { return size_; }

private:
    friend class TranscriptModel;
    SharedBytes bytes_;
    QString added_;
    const Encoding* encoding_ = &utf8();
    std::vector<Stretch> stretches_;
    qsizetype size_ = 0;
};

// The text of the incoming-data box and the index of its lines; no widgets (Qt Core only).
//
// Text. The received bytes, read in the encoding chosen (DecodedRecord): a prefix of a shared
// buffer that only its owner writes to, held by reference and length (no copy, and no decoded
// copy, so the owner keeps appending in place), or a text written from elsewhere, held as its
// UTF-8. Positions count UTF-16 units of that text, as in a QString of it. Over it lie the
// user's edits, as a piece table: spans that point into the received text or into an add buffer
// of what the user typed. Setting the received text again drops the edits; the received bytes
// themselves are never written to.
// Positions and lengths are 64-bit: a transcript may pass 2^31 characters.
//
// Costs. An append scans the new bytes only. An edit costs a binary search and the edit itself
// plus a pass over the spans (a few per edit since the last arrival), never the text's length;
// dropping the edits costs nothing but the spans. Readers take just the part they need, decoded
// (copy(), part()).
//
// Lines. CR LF, a lone CR and LF are each one line break, also when the CR and the LF came in
// different writes or lie in different spans; n breaks make n + 1 lines. Line i runs from
// lineStart(i) to lineEnd(i), the break not included.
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

    // Replaces the text with the first `size` of the received bytes (`ended`: nothing more
    // comes) and drops the edits. Only a reference to the bytes and the length are kept; when
    // they extend the bytes held before (the same buffer, grown), only the new part is scanned.
    // Out of memory for the line index, the text shown ends after the last break indexed; the
    // next call scans on from there. Appended when there were no edits and the bytes extend
    // those held before (so that the text shown before is a prefix of the new one), else
    // Replaced.
    Change setBytes(const SharedBytes& bytes, qsizetype size, bool ended);
    // A text from elsewhere, held as its UTF-8 (a raw-byte stand-in as its byte).
    Change setText(const QString& text);
    // Whether setBytes(bytes, size, ...) would only append to the text shown, as the next
    // arrival from the same buffer does while the user has not edited it; costs nothing.
    bool grownBy(const SharedBytes& bytes, qsizetype size) const {
        return !edited_ && bytes == record_.bytes() && size >= record_.size();
    }
    // Reads the received bytes in `encoding` from now on; the user's edits stay, over the same
    // bytes, and each of `positions` is moved to the same place in the bytes (the nearest caret
    // place at or before it). Always Replaced.
    Change setEncoding(const Encoding& encoding, std::initializer_list<qsizetype*> positions = {});
    const Encoding& encoding() const { return record_.encoding(); }
    // The received bytes, as read.
    const DecodedRecord& record() const { return record_; }

    // The whole text, decoded.
    QString text() const;
    qsizetype length() const { return edited_ ? editedLength_ : record_.length(); }
    QChar at(qsizetype position) const;
    // The exact characters from `from` to `to`.
    QString copy(qsizetype from, qsizetype to) const;
    // The same characters, without a copy where they lie side by side in the typed text; else
    // decoded into `scratch`. Valid until either changes.
    QStringView part(qsizetype from, qsizetype to, QString& scratch) const;
    // The characters from `from` to `to` as they are now, for a reader that takes its time.
    TextSnapshot snapshot(qsizetype from, qsizetype to) const;
    // Whether the user's edits are shown over the received text.
    bool edited() const { return edited_; }
    // The byte of the received text that the character at `position` was read from; none for
    // a character the user typed, and at the end.
    std::optional<qsizetype> receivedByte(qsizetype position) const;

    qsizetype lineCount() const { return startCount() + 1; }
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

    // The user's edit: `removed` characters at `position` give way to `inserted`. Out of memory
    // (std::bad_alloc, which it lets through) the text stays as it was.
    void replace(qsizetype position, qsizetype removed, QStringView inserted);

private:
    // A stretch of the edited text: `length` characters of the received text or of the add
    // buffer from `from` on, placed at `at` in the edited text. `inner` counts the line starts
    // inside it, which are its source's own; `starts` adds one at its end when its last character
    // ends a break there (which the next span's first character decides). `before` counts the
    // starts of the spans before it.
    struct Span {
        bool added = false;
        qsizetype from = 0;
        qsizetype length = 0;
        qsizetype at = 0;
        qsizetype inner = 0;
        qsizetype starts = 0;
        qsizetype before = 0;
    };

    qsizetype startCount() const;
    qsizetype startNumber(qsizetype n) const;
    qsizetype startsUpTo(qsizetype position) const;
    qsizetype pieceStart(qsizetype lineStart, qsizetype lineEnd, qsizetype k) const;
    Piece piece(qsizetype line, qsizetype k) const;
    bool insidePair(qsizetype position) const;

    QChar sourceAt(const Span& span, qsizetype i) const {
        return span.added ? added_[i] : record_.at(i);
    }
    void appendSource(const Span& span, qsizetype from, qsizetype length, QString& out) const;
    qsizetype sourceCountUpTo(const Span& span, qsizetype position) const {
        return span.added ? addIndex_.countUpTo(position) : record_.countUpTo(position);
    }
    qsizetype sourceStart(const Span& span, qsizetype n) const {
        return span.added ? addIndex_.start(n) : record_.start(n);
    }
    void dropEdits();
    qsizetype spanAt(qsizetype position) const;
    template <typename Visit>
    void forEachStretch(qsizetype from, qsizetype to, Visit visit) const;
    qsizetype innerStarts(const Span& span, qsizetype upTo) const;
    void startEditing();
    qsizetype splitAt(qsizetype position);
    qsizetype appendAdded(QStringView inserted);
    qsizetype placeAdded(qsizetype index, qsizetype offset, qsizetype length);
    void mergeAround(qsizetype index);
    void recount(qsizetype from);

    // The received text (or a text from elsewhere), and its line starts.
    DecodedRecord record_;
    // The edits: the spans in order, the add buffer and its line starts.
    bool edited_ = false;
    std::vector<Span> spans_;
    qsizetype editedLength_ = 0;
    QString added_;
    LineIndex addIndex_;
};

}  // namespace tolvik
