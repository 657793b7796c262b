#pragma once

#include <QFont>
#include <QRect>
#include <QStringList>
#include <QTextLayout>
#include <map>
#include <memory>

#include "transcript/TranscriptModel.h"

class QPaintDevice;

namespace tolvik {

// How the transcript looks in a viewport: the model's pieces laid out with QTextLayout as they
// come on screen, the rows they wrap into, and the first row on screen. No widget: the viewport
// is a size, a font and the device the fonts are measured for.
//
// Scrolling is anchored to a row (a row of a piece), never to a pixel offset, so the wrapped
// height of the whole text is never needed. The layouts of the pieces on screen are kept until
// the text, the width or the font changes; an append drops only the last line's.
//
// What is shown for a character is always one character, so that positions on screen and in
// the text agree: control characters show as their control pictures (NUL as U+2400, ESC as
// U+241B, DEL as U+2421), C1 controls, U+2028, U+2029 and lone surrogates as U+FFFD. A byte
// that is no character (a raw-byte stand-in) and a byte order mark show as kByteBox, whose room
// the widget fills with a boxed label naming them (byteBoxLabel). A line
// longer than a piece starts a new row at each piece; those breaks are the view's own.
//
// The input method's text being composed (the preedit) shows at a place of the text, inside
// that piece's layout; positions in a layout count it.
class TranscriptLayout {
public:
    using Piece = TranscriptModel::Piece;
    // A row on screen: line `index` of the layout of `piece`.
    struct Row {
        Piece piece;
        int index = 0;
        bool operator==(const Row&) const = default;
    };
    static constexpr int kMargin = 4;  // around the text, as a text box leaves
    static constexpr int kCaretWidth = 1;

    explicit TranscriptLayout(const TranscriptModel& model);

    // The viewport: what fonts are measured for, its font and its size. A new font or width lays
    // out afresh, the first row on screen still starting where it did in the text.
    void setDevice(QPaintDevice* device) { device_ = device; }
    void setFont(const QFont& font);
    const QFont& font() const { return font_; }
    void setSize(const QSize& size);
    QSize size() const { return size_; }
    // Room at the left of the rows, inside the margin, for a column the widget draws there; the
    // rows are narrower by it.
    void setIndent(int pixels);
    int indent() const { return indent_; }

    // The preedit: `text` at `position`, with the input method's cursor `cursor` characters into
    // it; an empty text shows none.
    void setPreedit(qsizetype position, const QString& text, int cursor);

    // After the model's text changed: appended to (the layouts before the old last line stand),
    // replaced (shown from the start), or edited (all laid out afresh, the first row kept).
    void appended(qsizetype oldLastLineStart);
    void reset();
    // Laid out afresh and shown from the row of `position` (the same bytes read anew).
    void showFrom(qsizetype position);
    void edited();

    // Brings `position` into view at the next query or paint: many calls cost one layout.
    void revealLater(qsizetype position) { reveal_ = position; }
    // Scrolls as little as needed to show the row of `position`, now.
    void ensureVisible(qsizetype position);
    // Scrolls by whole rows (negative: up), no further than the first row at the top or the last
    // row at the bottom; returns whether the first row on screen changed.
    bool scrollRows(int rows);
    // Rows a page turn moves: a screenful less one.
    int pageRows() const;

    // What is on screen, in the viewport's coordinates. Each query lays out at most a screenful.
    // The text of each row, top to bottom, as shown (stand-ins included).
    QStringList visibleRows() const;
    // Where the first row on screen starts in the text.
    qsizetype firstVisiblePosition() const;
    // A caret at `position`, or an empty rectangle when it is not on screen.
    QRect caretRect(qsizetype position) const;
    // The character at `position`, or an empty rectangle when it is not on screen.
    QRect characterRect(qsizetype position) const;
    // The caret place nearest to `point` among the rows on screen; `fallback` with none.
    qsizetype positionAt(const QPoint& point, qsizetype fallback) const;

    // Calls visit(row, line, origin) for each row on screen, top down, where `origin` is where
    // the row's layout is drawn, until visit returns false.
    template <typename Visit>
    void forEachVisibleRow(Visit visit) const;
    QTextLayout& layoutOf(const Piece& piece) const;
    // Positions in a piece's layout, which count the preedit; the caret at `position` stands
    // within the preedit, at its cursor.
    int toLayout(const Piece& piece, qsizetype position) const;
    qsizetype fromLayout(const Piece& piece, int position) const;
    int cursorInLayout(const Piece& piece, qsizetype position) const;
    // Keeps only the layouts of pieces from `first` to `last` once there are more than a few.
    void prune(qsizetype first, qsizetype last) const;

    // Caret moves that depend on what is shown: a grapheme or a word, the edge of a row, rows
    // up or down at the x `wantedX` (set from `from` when it is below 0), a word's range.
    qsizetype step(qsizetype from, bool forward, QTextLayout::CursorMode mode) const;
    qsizetype rowEdge(qsizetype from, bool end) const;
    qsizetype vertical(qsizetype from, int rows, qreal& wantedX) const;
    std::pair<qsizetype, qsizetype> wordAt(qsizetype position) const;

private:
    bool nextRow(Row& row) const;
    bool previousRow(Row& row) const;
    Row rowOf(qsizetype position) const;
    Row lastRow() const;
    QTextLine lineOf(const Row& row) const;
    bool continues(const Row& row) const;
    int nextRowStart(const Row& row) const;
    qsizetype positionInRow(const Row& row, qreal x) const;
    qreal viewHeight() const;
    qreal layoutWidth() const;
    Row topFor(Row bottom) const;
    void settle() const;
    void revealRow(const Row& target) const;
    bool hasPreedit(const Piece& piece) const;
    void relayout();

    const TranscriptModel& model_;
    QPaintDevice* device_ = nullptr;
    QFont font_;
    QSize size_;
    int indent_ = 0;
    qsizetype preeditAt_ = 0;
    QString preedit_;
    int preeditCursor_ = 0;
    // The first row on screen and a pending "bring this position into view" (< 0: none); both
    // are settled lazily, at the next paint or query, so that many arrivals cost one layout.
    mutable Row top_;
    mutable qsizetype reveal_ = -1;
    // Layouts by piece start: those on screen, and a few more that navigation laid out.
    mutable std::map<qsizetype, std::unique_ptr<QTextLayout>> layouts_;
};

template <typename Visit>
void TranscriptLayout::forEachVisibleRow(Visit visit) const {
    settle();
    const qreal bottom = size_.height();
    Row row = top_;
    const QTextLayout* layout = &layoutOf(row.piece);
    QPointF origin(kMargin + indent_, kMargin - layout->lineAt(row.index).y());
    while (true) {
        const QTextLine line = layout->lineAt(row.index);
        if (origin.y() + line.y() >= bottom || !visit(row, line, origin)) return;
        if (row.index + 1 < layout->lineCount()) {
            ++row.index;
            continue;
        }
        const QTextLine last = layout->lineAt(layout->lineCount() - 1);
        origin.ry() += last.y() + last.height();
        if (!model_.nextPiece(row.piece)) return;
        row.index = 0;
        layout = &layoutOf(row.piece);
    }
}

// The text as it may leave the program for another (an input method, assistive technology) over
// D-Bus, whose strings cannot carry NUL: each NUL is its control picture U+2400, and a byte that
// is no character U+FFFD, one character for one, so counts and offsets stay true.
QString withoutNul(QStringView text);

// The character a byte that is no character, or a byte order mark, takes on screen (its room, its
// ink made transparent: not a space, so that it wraps as a letter does rather than hang past the
// row's end), and the label drawn there: the byte in hex ("E9"), or "BOM".
inline constexpr QChar kByteBox = QChar(QChar::ReplacementCharacter);
QString byteBoxLabel(QChar c);
// The label's font, smaller than the text's, and the width of the box around the label, which
// the layout gives that character.
QFont byteBoxFont(const QFont& font);
qreal byteBoxWidth(const QFont& font, QChar c, QPaintDevice* device);

}  // namespace tolvik
