#pragma once

#include <QString>
#include <QStringView>
#include <memory>
#include <vector>

#include "transcript/LineIndex.h"

namespace tolvik {

// A text that someone else appends to and shares for reading (the socket's received text).
using SharedText = std::shared_ptr<const QString>;

// Characters of the transcript as they were when it was taken, whatever comes later: stretches
// of the received text (which is only ever appended to) and of what the user typed. Costs the
// stretches, not the characters.
class TextSnapshot {
public:
    qsizetype length() const { return length_; }
    // The characters from `from` to `to`, without a copy where they lie side by side.
    QStringView part(qsizetype from, qsizetype to, QString& scratch) const;

private:
    friend class TranscriptModel;
    struct Stretch {
        bool added = false;
        qsizetype from = 0;  // in its source
        qsizetype length = 0;
    };
    SharedText base_;
    QString added_;
    std::vector<Stretch> stretches_;
    qsizetype length_ = 0;
};

// The text of the incoming-data box and the index of its lines; no widgets (Qt Core only).
//
// Text. The received text: a prefix of a shared buffer that only its owner writes to, held by
// reference and length (no copy of the transcript, so the owner keeps appending in place), or a
// text written from elsewhere, held the same way. Over it lie the user's edits, as a piece table:
// spans that point into the received text or into an add buffer of what the user typed. Setting
// the received text again drops the edits; the received text itself is never written to.
// Positions and lengths are 64-bit: a transcript may pass 2^31 characters.
//
// Costs. An append scans the new part only. An edit costs a binary search and the edit itself
// plus a pass over the spans (a few per edit since the last arrival), never the text's length;
// dropping the edits costs nothing but the spans. Readers that need characters side by side
// (one piece, a copy) take just that part with copy().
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

    // Replaces the text and drops the edits. Out of memory for the line index, the text shown
    // ends after the last break indexed; the next call scans on from there. When `text` shares its
    // storage with `*source` (QString::isSharedWith), only a reference to `source` and the length
    // are kept; when it then extends the received text held before from the same source, only the
    // new part is scanned for line breaks. Any other text is held as given; it extends the old one
    // when it starts with it. Appended when the text shown before (edits included) is a prefix of
    // the new one and nothing else changed, else Replaced.
    Change setText(const QString& text, const SharedText& source = nullptr);
    // Whether setText(text, source) would only append to the received text shown, as the next
    // arrival from the same buffer does while the user has not edited it; costs nothing.
    bool grownBy(const QString& text, const SharedText& source) const {
        return !edited_ && source == base_ && source && text.isSharedWith(*source) &&
               text.size() >= baseLength_;
    }

    // The whole text: no copy when it is a whole received buffer without edits.
    QString text() const;
    qsizetype length() const { return edited_ ? editedLength_ : baseLength_; }
    QChar at(qsizetype position) const;
    // The exact characters from `from` to `to`.
    QString copy(qsizetype from, qsizetype to) const;
    // The same characters without a copy where they lie side by side (the received text, or one
    // span of an edited one); else put together in `scratch`. Valid until either changes.
    QStringView part(qsizetype from, qsizetype to, QString& scratch) const;
    // The characters from `from` to `to` as they are now, for a reader that takes its time.
    TextSnapshot snapshot(qsizetype from, qsizetype to) const;
    // Whether the user's edits are shown over the received text.
    bool edited() const { return edited_; }
    // What the text (without edits) refers to.
    const SharedText& source() const { return base_; }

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

    bool startsWithShown(const QString& text) const;
    qsizetype startCount() const;
    qsizetype startNumber(qsizetype n) const;
    qsizetype startsUpTo(qsizetype position) const;
    qsizetype pieceStart(qsizetype lineStart, qsizetype lineEnd, qsizetype k) const;
    Piece piece(qsizetype line, qsizetype k) const;
    bool insidePair(qsizetype position) const;

    QStringView baseView() const { return QStringView(*base_).first(baseLength_); }
    QStringView sourceOf(const Span& span) const;
    const LineIndex& indexOf(const Span& span) const { return span.added ? addIndex_ : index_; }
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

    // The received text (or a text from elsewhere): a prefix of base_, and its line starts.
    SharedText base_ = std::make_shared<const QString>();
    qsizetype baseLength_ = 0;
    LineIndex index_;
    // The edits: the spans in order, the add buffer and its line starts.
    bool edited_ = false;
    std::vector<Span> spans_;
    qsizetype editedLength_ = 0;
    QString added_;
    LineIndex addIndex_;
};

}  // namespace tolvik
