#include "transcript/TranscriptLayout.h"

#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <optional>

#include "encoding/Encoding.h"

namespace tolvik {
namespace {

constexpr size_t kKeptLayouts = 64;

// One character shown for one character of the text, so positions on screen and in the text
// agree. QTextLayout would break the line at U+2028 and U+2029 and show controls as nothing. A
// byte that is no character, and a byte order mark, take the room of a boxed label (kByteBox),
// which the widget draws over it.
QChar standIn(QChar c) {
    const char16_t u = c.unicode();
    if (isRawByte(c) || u == 0xFEFF) return kByteBox;
    if (u < 0x20) return u == u'\t' ? c : QChar(char16_t(0x2400 + u));
    if (u == 0x7F) return QChar(char16_t(0x2421));
    if ((u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029) return QChar::ReplacementCharacter;
    return c;
}

// What a piece shows, in place (a piece is at most TranscriptModel::kPiece + 1 long).
QString shown(QString piece) {
    QChar* c = piece.data();
    for (qsizetype i = 0; i < piece.size(); ++i) {
        if (c[i].isHighSurrogate() && i + 1 < piece.size() && c[i + 1].isLowSurrogate())
            ++i;
        else
            c[i] = c[i].isSurrogate() && !isRawByte(c[i]) ? QChar(QChar::ReplacementCharacter)
                                                          : standIn(c[i]);
    }
    return piece;
}

}  // namespace

QString withoutNul(QStringView text) {
    QString out = forClipboard(text.toString());
    out.replace(QChar(0), QChar(char16_t(0x2400)));
    return out;
}

QFont byteBoxFont(const QFont& font) {
    QFont small = font;
    small.setPointSizeF(qMax(1.0, font.pointSizeF() * 0.75));
    return small;
}

qreal byteBoxWidth(const QFont& font, QChar c, QPaintDevice* device) {
    return QFontMetricsF(byteBoxFont(font), device).horizontalAdvance(byteBoxLabel(c)) + 6;
}

QString byteBoxLabel(QChar c) {
    if (c.unicode() == 0xFEFF) return QStringLiteral("BOM");
    const uchar byte = rawByteValue(c);
    return hexBytes(QByteArrayView(reinterpret_cast<const char*>(&byte), 1));
}

TranscriptLayout::TranscriptLayout(const TranscriptModel& model) : model_(model) {
    top_.piece = model_.pieceAt(0);
}

// ---- The viewport ----

void TranscriptLayout::setFont(const QFont& font) {
    font_ = font;
    relayout();
}

void TranscriptLayout::setSize(const QSize& size) {
    const bool wider = size.width() != size_.width();
    size_ = size;
    if (wider) relayout();
}

void TranscriptLayout::setIndent(int pixels) {
    if (pixels == indent_) return;
    indent_ = pixels;
    relayout();
}

qreal TranscriptLayout::layoutWidth() const {
    return qMax(1, size_.width() - 2 * kMargin - indent_);
}

qreal TranscriptLayout::viewHeight() const { return size_.height() - 2 * kMargin; }

// Lays out afresh, the first row on screen still starting where it did in the text: the same
// row index in its piece would now be another row.
void TranscriptLayout::relayout() {
    const auto kept = layouts_.find(top_.piece.start);
    const int start = kept != layouts_.end() && top_.index < kept->second->lineCount()
                          ? kept->second->lineAt(top_.index).textStart()
                          : -1;
    layouts_.clear();
    if (start < 0) return;
    const QTextLayout& layout = layoutOf(top_.piece);
    const QTextLine line = layout.lineForTextPosition(start);
    top_.index = line.isValid() ? line.lineNumber() : layout.lineCount() - 1;
}

void TranscriptLayout::setPreedit(qsizetype position, const QString& text, int cursor) {
    if (preedit_.isEmpty() && text.isEmpty()) return;
    layouts_.clear();
    preeditAt_ = position;
    preedit_ = text;
    preeditCursor_ = cursor;
}

// ---- Changes of the text ----

// Only the last line can have changed (a CR LF completed may end it one later).
void TranscriptLayout::appended(qsizetype oldLastLineStart) {
    layouts_.erase(layouts_.lower_bound(oldLastLineStart), layouts_.end());
    top_.piece = model_.pieceAt(top_.piece.start);
}

void TranscriptLayout::showFrom(qsizetype position) {
    layouts_.clear();
    top_ = {model_.pieceAt(position), 0};
    reveal_ = -1;
}

void TranscriptLayout::reset() {
    layouts_.clear();
    top_ = {model_.pieceAt(0), 0};
    reveal_ = -1;
}

// Every layout may be stale, and the first row on screen may no longer start a piece.
void TranscriptLayout::edited() {
    layouts_.clear();
    top_.piece = model_.pieceAt(qMin(top_.piece.start, model_.length()));
}

// ---- Layouts of pieces ----

bool TranscriptLayout::hasPreedit(const Piece& piece) const {
    return !preedit_.isEmpty() && model_.pieceAt(preeditAt_).start == piece.start;
}

QTextLayout& TranscriptLayout::layoutOf(const Piece& piece) const {
    std::unique_ptr<QTextLayout>& slot = layouts_[piece.start];
    if (slot) return *slot;
    const QString text = model_.copy(piece.start, piece.end);
    slot = std::make_unique<QTextLayout>(shown(text), font_, device_);
    QTextLayout& layout = *slot;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    QList<QTextLayout::FormatRange> formats;
    if (hasPreedit(piece)) {
        const int at = int(preeditAt_ - piece.start);
        layout.setPreeditArea(at, preedit_);
        QTextLayout::FormatRange underline;
        underline.start = at;
        underline.length = int(preedit_.size());
        underline.format.setFontUnderline(true);
        formats << underline;
    }
    // A byte's box takes the room its label needs; the character under it shows no ink.
    const QFontMetricsF metrics(font_, device_);
    const qreal room = metrics.horizontalAdvance(kByteBox);
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!isRawByte(text[i]) && text[i].unicode() != 0xFEFF) continue;
        QTextLayout::FormatRange wider;
        wider.start = toLayout(piece, piece.start + i);
        wider.length = 1;
        wider.format.setFontLetterSpacingType(QFont::AbsoluteSpacing);
        wider.format.setFontLetterSpacing(qMax(0.0, byteBoxWidth(font_, text[i], device_) - room));
        wider.format.setForeground(QBrush(Qt::transparent));
        formats << wider;
    }
    layout.setFormats(formats);
    const qreal width = layoutWidth();
    qreal y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return layout;
}

void TranscriptLayout::prune(qsizetype first, qsizetype last) const {
    if (layouts_.size() <= kKeptLayouts) return;
    layouts_.erase(layouts_.upper_bound(last), layouts_.end());
    layouts_.erase(layouts_.begin(), layouts_.lower_bound(first));
}

int TranscriptLayout::toLayout(const Piece& piece, qsizetype position) const {
    int at = int(position - piece.start);
    if (hasPreedit(piece) && position > preeditAt_) at += int(preedit_.size());
    return at;
}

qsizetype TranscriptLayout::fromLayout(const Piece& piece, int at) const {
    if (hasPreedit(piece)) {
        const int preeditAt = int(preeditAt_ - piece.start);
        if (at > preeditAt + preedit_.size())
            at -= int(preedit_.size());
        else if (at > preeditAt)
            at = preeditAt;
    }
    return piece.start + at;
}

int TranscriptLayout::cursorInLayout(const Piece& piece, qsizetype position) const {
    const bool inPreedit = hasPreedit(piece) && position == preeditAt_;
    return toLayout(piece, position) + (inPreedit ? preeditCursor_ : 0);
}

// ---- Rows ----

bool TranscriptLayout::nextRow(Row& row) const {
    if (row.index + 1 < layoutOf(row.piece).lineCount()) {
        ++row.index;
        return true;
    }
    Piece next = row.piece;
    if (!model_.nextPiece(next)) return false;
    row = {next, 0};
    return true;
}

bool TranscriptLayout::previousRow(Row& row) const {
    if (row.index > 0) {
        --row.index;
        return true;
    }
    Piece before = row.piece;
    if (!model_.previousPiece(before)) return false;
    row = {before, layoutOf(before).lineCount() - 1};
    return true;
}

TranscriptLayout::Row TranscriptLayout::rowOf(qsizetype position) const {
    const Piece piece = model_.pieceAt(position);
    const QTextLayout& layout = layoutOf(piece);
    const QTextLine line = layout.lineForTextPosition(cursorInLayout(piece, position));
    return {piece, line.isValid() ? line.lineNumber() : layout.lineCount() - 1};
}

TranscriptLayout::Row TranscriptLayout::lastRow() const {
    const Piece piece = model_.pieceAt(model_.length());
    return {piece, layoutOf(piece).lineCount() - 1};
}

QTextLine TranscriptLayout::lineOf(const Row& row) const {
    return layoutOf(row.piece).lineAt(row.index);
}

// Whether the model line goes on after this row (wrapped, or in a next piece).
bool TranscriptLayout::continues(const Row& row) const {
    return row.index + 1 < layoutOf(row.piece).lineCount() ||
           row.piece.end < model_.lineEnd(row.piece.line);
}

// Where the row after this one starts in the layout (the layout's end for its last row).
int TranscriptLayout::nextRowStart(const Row& row) const {
    const QTextLayout& layout = layoutOf(row.piece);
    if (row.index + 1 < layout.lineCount()) return layout.lineAt(row.index + 1).textStart();
    return toLayout(row.piece, row.piece.end);
}

// The caret place in `row` nearest to `x`; never the row's far end when the line goes on, as
// a caret there would show at the start of the next row.
qsizetype TranscriptLayout::positionInRow(const Row& row, qreal x) const {
    const QTextLayout& layout = layoutOf(row.piece);
    int at = layout.lineAt(row.index).xToCursor(x);
    const int next = nextRowStart(row);
    if (continues(row) && at >= next) at = layout.previousCursorPosition(next);
    return fromLayout(row.piece, at);
}

// ---- Scrolling ----

// The first row on screen that shows `bottom` as the last row (or the text's first row).
TranscriptLayout::Row TranscriptLayout::topFor(Row bottom) const {
    qreal used = lineOf(bottom).height();
    Row top = bottom;
    for (Row up = bottom; previousRow(up);) {
        used += lineOf(up).height();
        if (used > viewHeight()) break;
        top = up;
    }
    return top;
}

// Scrolls as little as needed for `target` to show whole; walks no more than a screenful.
void TranscriptLayout::revealRow(const Row& target) const {
    const bool above = target.piece.start < top_.piece.start ||
                       (target.piece.start == top_.piece.start && target.index < top_.index);
    if (above) {
        top_ = target;
        return;
    }
    qreal used = 0;
    for (Row row = top_;;) {
        used += lineOf(row).height();
        if (used > viewHeight()) break;
        if (row == target) return;
        if (!nextRow(row)) break;
    }
    top_ = topFor(target);
}

void TranscriptLayout::settle() const {
    const int rows = layoutOf(top_.piece).lineCount();
    if (top_.index >= rows) top_.index = rows - 1;
    if (reveal_ < 0) return;
    const qsizetype position = qMin(std::exchange(reveal_, -1), model_.length());
    revealRow(rowOf(position));
}

void TranscriptLayout::ensureVisible(qsizetype position) {
    settle();
    revealRow(rowOf(model_.caretPosition(position)));
}

bool TranscriptLayout::scrollRows(int rows) {
    settle();
    Row row = top_;
    for (; rows > 0 && nextRow(row); --rows) {
    }
    for (; rows < 0 && previousRow(row); ++rows) {
    }
    // Not so far down that the last row leaves the bottom.
    const Row limit = topFor(lastRow());
    if (limit.piece.start < row.piece.start ||
        (limit.piece.start == row.piece.start && limit.index < row.index))
        row = limit;
    if (row == top_) return false;
    top_ = row;
    return true;
}

int TranscriptLayout::pageRows() const {
    return qMax(1, int(viewHeight() / QFontMetricsF(font_, device_).lineSpacing()) - 1);
}

// ---- What is on screen ----

QStringList TranscriptLayout::visibleRows() const {
    QStringList rows;
    forEachVisibleRow([&](const Row& row, const QTextLine& line, const QPointF&) {
        rows << layoutOf(row.piece).text().mid(line.textStart(), line.textLength());
        return true;
    });
    return rows;
}

qsizetype TranscriptLayout::firstVisiblePosition() const {
    settle();
    return fromLayout(top_.piece, lineOf(top_).textStart());
}

QRect TranscriptLayout::caretRect(qsizetype position) const {
    const Row target = rowOf(position);
    QRect found;
    forEachVisibleRow([&](const Row& row, const QTextLine& line, const QPointF& origin) {
        if (!(row == target)) return true;
        const qreal x = line.cursorToX(cursorInLayout(row.piece, position));
        found = QRectF(origin.x() + x, origin.y() + line.y(), kCaretWidth, line.height())
                    .toAlignedRect();
        return false;
    });
    return found;
}

QRect TranscriptLayout::characterRect(qsizetype position) const {
    if (position < 0 || position >= model_.length()) return {};
    // Only what is on screen has a place. Asked for a character elsewhere (an accessibility
    // bridge may ask for every character of a range), answer without laying out its piece.
    const Piece piece = model_.pieceAt(position);
    if (piece.start < top_.piece.start) return {};
    bool onScreen = false;
    forEachVisibleRow([&](const Row& row, const QTextLine&, const QPointF&) {
        onScreen = row.piece == piece;
        return !onScreen;
    });
    if (!onScreen) return {};
    const Row target = rowOf(position);
    QRect found;
    forEachVisibleRow([&](const Row& row, const QTextLine& line, const QPointF& origin) {
        if (!(row == target)) return true;
        const int at = toLayout(row.piece, position);
        const qreal left = line.cursorToX(at);
        const qreal right = at < nextRowStart(row) ? line.cursorToX(at + 1) : left;
        found = QRectF(origin.x() + qMin(left, right), origin.y() + line.y(),
                       qMax<qreal>(1, qAbs(right - left)), line.height())
                    .toAlignedRect();
        return false;
    });
    return found;
}

qsizetype TranscriptLayout::positionAt(const QPoint& point, qsizetype fallback) const {
    std::optional<Row> hit;
    QPointF hitOrigin;
    forEachVisibleRow([&](const Row& row, const QTextLine& line, const QPointF& origin) {
        hit = row;
        hitOrigin = origin;
        return point.y() >= origin.y() + line.y() + line.height();
    });
    return hit ? positionInRow(*hit, point.x() - hitOrigin.x()) : fallback;
}

// ---- Moves that depend on what is shown ----

qsizetype TranscriptLayout::step(qsizetype from, bool forward, QTextLayout::CursorMode mode) const {
    const Piece piece = model_.pieceAt(from);
    const QTextLayout& layout = layoutOf(piece);
    if (forward) {
        if (from < piece.end)
            return fromLayout(piece, layout.nextCursorPosition(toLayout(piece, from), mode));
        // At the line's end: over the break, CR LF or not, in one step.
        return piece.line + 1 < model_.lineCount() ? model_.lineStart(piece.line + 1) : from;
    }
    if (from > piece.start)
        return fromLayout(piece, layout.previousCursorPosition(toLayout(piece, from), mode));
    if (from == model_.lineStart(piece.line))
        return piece.line > 0 ? model_.lineEnd(piece.line - 1) : from;
    Piece before = piece;
    model_.previousPiece(before);
    return fromLayout(before,
                      layoutOf(before).previousCursorPosition(toLayout(before, before.end), mode));
}

qsizetype TranscriptLayout::rowEdge(qsizetype from, bool end) const {
    const Row row = rowOf(from);
    if (!end) return fromLayout(row.piece, lineOf(row).textStart());
    const int next = nextRowStart(row);
    return fromLayout(row.piece,
                      continues(row) ? layoutOf(row.piece).previousCursorPosition(next) : next);
}

qsizetype TranscriptLayout::vertical(qsizetype from, int rows, qreal& wantedX) const {
    Row row = rowOf(from);
    if (wantedX < 0) wantedX = lineOf(row).cursorToX(cursorInLayout(row.piece, from));
    for (; rows > 0; --rows)
        if (!nextRow(row)) return model_.length();
    for (; rows < 0; ++rows)
        if (!previousRow(row)) return 0;
    return positionInRow(row, wantedX);
}

std::pair<qsizetype, qsizetype> TranscriptLayout::wordAt(qsizetype position) const {
    const Piece piece = model_.pieceAt(position);
    const QString text = layoutOf(piece).text();
    if (text.isEmpty()) return {position, position};
    int at = int(position - piece.start);
    // A click on the right half of a word's last letter still means that word.
    if (at > 0 &&
        (at == text.size() || (text[at - 1].isLetterOrNumber() && !text[at].isLetterOrNumber())))
        --at;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, text);
    finder.setPosition(at);
    const qsizetype start =
        finder.isAtBoundary() ? at : qMax<qsizetype>(0, finder.toPreviousBoundary());
    finder.setPosition(at);
    qsizetype end = finder.toNextBoundary();
    if (end < 0) end = text.size();
    return {piece.start + start, piece.start + end};
}

}  // namespace tolvik
