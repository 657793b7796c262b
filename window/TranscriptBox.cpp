#include "window/TranscriptBox.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <optional>

#include "window/TranscriptAccessible.h"

namespace tolvik {
namespace {

constexpr int kMargin = 4;         // around the text, as a text box leaves
constexpr int kCaretWidth = 1;     // logical pixels: crisp at any scale
constexpr int kDragScrollMs = 50;  // a row per tick while the pointer is above or below the box
constexpr size_t kKeptLayouts = 64;

// One character shown for one character of the text, so positions on screen and in the text
// agree. QTextLayout would break the line at U+2028 and U+2029 and show controls as nothing.
QChar standIn(QChar c) {
    const char16_t u = c.unicode();
    if (u < 0x20) return u == u'\t' ? c : QChar(char16_t(0x2400 + u));
    if (u == 0x7F) return QChar(char16_t(0x2421));
    if ((u >= 0x80 && u <= 0x9F) || u == 0x2028 || u == 0x2029) return QChar::ReplacementCharacter;
    return c;
}

// What a piece shows: a copy with stand-ins (a piece is at most TranscriptModel::kPiece long).
QString shown(QStringView piece) {
    QString out(piece.size(), Qt::Uninitialized);
    QChar* to = out.data();
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece[i];
        if (c.isHighSurrogate() && i + 1 < piece.size() && piece[i + 1].isLowSurrogate()) {
            to[i] = c;
            to[i + 1] = piece[i + 1];
            ++i;
        } else {
            to[i] = c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : standIn(c);
        }
    }
    return out;
}

qreal heightOf(const QTextLayout& layout) {
    const QTextLine last = layout.lineAt(layout.lineCount() - 1);
    return last.y() + last.height();
}

// Typed text, as Qt's own text boxes accept it: Ctrl and Ctrl+Shift make commands, AltGr
// (Ctrl+Alt on some systems) still types; formatting characters (ZWJ, RLM...) type too.
bool isTyped(const QKeyEvent* event) {
    const QString text = event->text();
    if (text.isEmpty()) return false;
    const QChar c = text.front();
    if (c.category() == QChar::Other_Format) return true;
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    return c.isPrint() || c.category() == QChar::Other_PrivateUse ||
           (c.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate());
}

void toSelectionClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
}

}  // namespace

enum class TranscriptBox::Motion {
    None,
    NextChar,
    PreviousChar,
    NextWord,
    PreviousWord,
    NextRow,
    PreviousRow,
    NextPage,
    PreviousPage,
    RowStart,
    RowEnd,
    LineStart,
    LineEnd,
    TextStart,
    TextEnd
};

enum class TranscriptBox::Command {
    None,
    SelectAll,
    Copy,
    Cut,
    Paste,
    Delete,
    Backspace,
    DeleteWordBack,
    DeleteWordForward,
    Enter
};

TranscriptBox::TranscriptBox(QWidget* parent) : QAbstractScrollArea(parent) {
    installTranscriptAccessible();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);
    viewport()->setCursor(Qt::IBeamCursor);
    // Fixed colours: a transcript reads the same whatever the desktop's theme.
    QPalette colours = palette();
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, Qt::white);
        colours.setColor(group, QPalette::Text, Qt::black);
    }
    setPalette(colours);
    top_.piece = model_.pieceAt(0);
}

TranscriptBox::~TranscriptBox() { giveBack(); }

// ---- Text ----

void TranscriptBox::setText(const QString& text) {
    const qsizetype oldLength = model_.length();
    const qsizetype oldLastLine = model_.lineStart(model_.lineCount() - 1);
    // Assistive technology is told what a replace removed when that is small.
    const bool tellOld = accessibleListens() && oldLength <= kAccessibleTextLimit;
    // A user's edit in the socket's buffer ends first: the buffer goes back as it was lent
    // before the socket hands it out (Received) and the model reads it. The new text replaces
    // what the edit made.
    const QString edited = loan_ && tellOld ? model_.copy(0, oldLength) : QString();
    const bool lent = giveBack();
    const ReceivedText received = source_ ? source_->Received() : nullptr;
    // The arrival that grows the buffer already shown (the model reads it in place) removes
    // nothing.
    const bool grows = !lent && received && text.isSharedWith(*received) &&
                       text.size() >= oldLength && model_.view().data() == received->constData();
    const QString old = lent ? edited : tellOld && !grows ? model_.copy(0, oldLength) : QString();
    const auto change = model_.setText(text, received);
    if (change == TranscriptModel::Change::Appended && !lent) {
        // Only the last line can have changed; a CR LF completed may move a caret past the CR.
        layouts_.erase(layouts_.lower_bound(oldLastLine), layouts_.end());
        caret_ = model_.caretPosition(caret_);
        selAnchor_ = model_.caretPosition(selAnchor_);
        top_.piece = model_.pieceAt(top_.piece.start);
        announceAppend(*this, oldLength);
        viewport()->update();
    } else {
        textReset(old, oldLength);
    }
    emit changed();
}

// After a replace of the whole text (`old`, of `oldLength`, copied only for a reader): nothing
// laid out stands, and the caret and the view go to the start.
void TranscriptBox::textReset(const QString& old, qsizetype oldLength) {
    dropLayouts();
    caret_ = selAnchor_ = 0;
    wantedX_ = -1;
    top_ = {model_.pieceAt(0), 0};
    announceChange(*this, 0, old, oldLength, model_.length(), oldLength);
    viewport()->update();
}

// Before the first edit of the socket's current received text: asks the socket for a loan of
// it. Refused, or with a text of the model's own, the edit goes the copying way.
void TranscriptBox::borrowReceived() {
    if (loan_ || !source_ || !model_.received() || model_.received() != source_->Received()) return;
    auto loan = std::make_shared<bool>(true);
    const bool granted = source_->LendReceived([this, token = std::weak_ptr<bool>(loan)] {
        if (token.lock()) reclaimed();
    });
    if (!granted) return;
    loan_ = std::move(loan);
    model_.borrow();
}

// Gives the socket's buffer back, if the box has it on loan, without a word to anyone; returns
// whether it did.
bool TranscriptBox::giveBack() {
    if (!loan_) return false;
    loan_.reset();
    if (model_.borrowed()) model_.revert();
    return true;
}

// The socket takes its buffer back: the box shows the received text again, as the next arrival
// would, and that is a change of the text.
void TranscriptBox::reclaimed() {
    const qsizetype oldLength = model_.length();
    const QString old = accessibleListens() && oldLength <= kAccessibleTextLimit
                            ? model_.copy(0, oldLength)
                            : QString();
    giveBack();
    textReset(old, oldLength);
    emit changed();
}

void TranscriptBox::setSelStart(qsizetype position) {
    const qsizetype at = caretPlace(position);
    setCaret(at, at);
}

void TranscriptBox::select(qsizetype anchor, qsizetype caret) {
    setCaret(caretPlace(caret), caretPlace(anchor));
}

qsizetype TranscriptBox::caretPlace(qsizetype position) const {
    return model_.caretPosition(qBound<qsizetype>(0, position, model_.length()));
}

void TranscriptBox::replace(qsizetype from, qsizetype to, QStringView inserted) {
    const qsizetype oldLength = model_.length();
    from = qBound<qsizetype>(0, from, oldLength);
    to = qBound<qsizetype>(from, to, oldLength);
    // Nothing removed and nothing inserted is no change: no Change event, and a received text
    // is not copied into a text of its own for it.
    if (from == to && inserted.isEmpty()) return;
    const QString removed = accessibleListens() && to - from <= kAccessibleTextLimit
                                ? model_.copy(from, to)
                                : QString();
    preedit_.clear();
    borrowReceived();
    model_.replace(from, to - from, inserted);
    // An edit too large to undo ended the loan: the buffer is back, the text the model's own.
    if (loan_ && !model_.borrowed()) loan_.reset();
    caret_ = selAnchor_ = model_.caretPosition(from + inserted.size());
    wantedX_ = -1;
    textReplaced();
    announceChange(*this, from, removed, to - from, inserted.size(), oldLength);
    announceCaret(*this, false);
    emit changed();
}

// After an edit: every layout may be stale, and the first row on screen may no longer start a
// piece.
void TranscriptBox::textReplaced() {
    dropLayouts();
    top_.piece = model_.pieceAt(qMin(top_.piece.start, model_.length()));
    reveal_ = true;
    restartBlink();
    viewport()->update();
}

void TranscriptBox::copy() const {
    if (hasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

void TranscriptBox::cut() {
    if (!hasSelection()) return;
    copy();
    replace(selectionStart(), selectionEnd(), {});
}

void TranscriptBox::paste() {
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty()) insertTyped(text);
}

void TranscriptBox::insertTyped(QStringView text) {
    replace(selectionStart(), selectionEnd(), text);
}

bool TranscriptBox::accessibleListens() const { return listener_ || QAccessible::isActive(); }

void TranscriptBox::sendAccessible(QAccessibleEvent* event) const {
    if (listener_)
        listener_(event);
    else
        QAccessible::updateAccessibility(event);
}

// ---- Layout ----

qreal TranscriptBox::layoutWidth() const { return qMax(1, viewport()->width() - 2 * kMargin); }

void TranscriptBox::dropLayouts() { layouts_.clear(); }

// Keeps the layouts on screen once there are more than a few.
void TranscriptBox::pruneLayouts(qsizetype first, qsizetype last) const {
    if (layouts_.size() <= kKeptLayouts) return;
    layouts_.erase(layouts_.upper_bound(last), layouts_.end());
    layouts_.erase(layouts_.begin(), layouts_.lower_bound(first));
}

bool TranscriptBox::hasPreedit(const Piece& piece) const {
    return !preedit_.isEmpty() && model_.pieceAt(caret_).start == piece.start;
}

QTextLayout& TranscriptBox::layoutOf(const Piece& piece) const {
    std::unique_ptr<QTextLayout>& slot = layouts_[piece.start];
    if (slot) return *slot;
    slot = std::make_unique<QTextLayout>(
        shown(model_.view().sliced(piece.start, piece.end - piece.start)), font(), viewport());
    QTextLayout& layout = *slot;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
    if (hasPreedit(piece)) {
        const int at = int(caret_ - piece.start);
        layout.setPreeditArea(at, preedit_);
        QTextLayout::FormatRange underline;
        underline.start = at;
        underline.length = int(preedit_.size());
        underline.format.setFontUnderline(true);
        layout.setFormats({underline});
    }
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

// Positions in a layout count the preedit text, which sits at the caret.
int TranscriptBox::toLayout(const Piece& piece, qsizetype position) const {
    int at = int(position - piece.start);
    if (hasPreedit(piece) && position > caret_) at += int(preedit_.size());
    return at;
}

qsizetype TranscriptBox::fromLayout(const Piece& piece, int at) const {
    if (hasPreedit(piece)) {
        const int preeditAt = int(caret_ - piece.start);
        if (at > preeditAt + preedit_.size())
            at -= int(preedit_.size());
        else if (at > preeditAt)
            at = preeditAt;
    }
    return piece.start + at;
}

int TranscriptBox::caretInLayout(const Piece& piece) const {
    return toLayout(piece, caret_) + (hasPreedit(piece) ? preeditCursor_ : 0);
}

// ---- Rows ----

bool TranscriptBox::nextRow(Row& row) const {
    if (row.index + 1 < layoutOf(row.piece).lineCount()) {
        ++row.index;
        return true;
    }
    Piece next = row.piece;
    if (!model_.nextPiece(next)) return false;
    row = {next, 0};
    return true;
}

bool TranscriptBox::previousRow(Row& row) const {
    if (row.index > 0) {
        --row.index;
        return true;
    }
    Piece before = row.piece;
    if (!model_.previousPiece(before)) return false;
    row = {before, layoutOf(before).lineCount() - 1};
    return true;
}

TranscriptBox::Row TranscriptBox::rowOf(qsizetype position) const {
    const Piece piece = model_.pieceAt(position);
    const QTextLayout& layout = layoutOf(piece);
    const QTextLine line = layout.lineForTextPosition(
        position == caret_ ? caretInLayout(piece) : toLayout(piece, position));
    return {piece, line.isValid() ? line.lineNumber() : layout.lineCount() - 1};
}

TranscriptBox::Row TranscriptBox::lastRow() const {
    const Piece piece = model_.pieceAt(model_.length());
    return {piece, layoutOf(piece).lineCount() - 1};
}

QTextLine TranscriptBox::lineOf(const Row& row) const {
    return layoutOf(row.piece).lineAt(row.index);
}

// Whether the model line goes on after this row (wrapped, or in a next piece).
bool TranscriptBox::continues(const Row& row) const {
    return row.index + 1 < layoutOf(row.piece).lineCount() ||
           row.piece.end < model_.lineEnd(row.piece.line);
}

// Where the row after this one starts in the layout (the layout's end for its last row).
int TranscriptBox::nextRowStart(const Row& row) const {
    const QTextLayout& layout = layoutOf(row.piece);
    if (row.index + 1 < layout.lineCount()) return layout.lineAt(row.index + 1).textStart();
    return toLayout(row.piece, row.piece.end);
}

// The caret place in `row` nearest to `x`; never the row's far end when the line goes on, as
// a caret there would show at the start of the next row.
qsizetype TranscriptBox::positionInRow(const Row& row, qreal x) const {
    const QTextLayout& layout = layoutOf(row.piece);
    int at = layout.lineAt(row.index).xToCursor(x);
    const int next = nextRowStart(row);
    if (continues(row) && at >= next) at = layout.previousCursorPosition(next);
    return fromLayout(row.piece, at);
}

qreal TranscriptBox::viewHeight() const { return viewport()->height() - 2 * kMargin; }

// The first row on screen that shows `bottom` as the last row (or the text's first row).
TranscriptBox::Row TranscriptBox::topFor(Row bottom) const {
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
void TranscriptBox::revealRow(const Row& target) const {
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

void TranscriptBox::settle() const {
    const int rows = layoutOf(top_.piece).lineCount();
    if (top_.index >= rows) top_.index = rows - 1;
    if (!reveal_) return;
    reveal_ = false;
    revealRow(rowOf(caret_));
}

// Calls visit(row, line, origin) for each row on screen, top down, where `origin` is where the
// row's layout is drawn, until visit returns false.
template <typename Visit>
void TranscriptBox::forEachVisibleRow(Visit visit) const {
    settle();
    const qreal bottom = viewport()->height();
    Row row = top_;
    const QTextLayout* layout = &layoutOf(row.piece);
    QPointF origin(kMargin, kMargin - layout->lineAt(row.index).y());
    while (true) {
        const QTextLine line = layout->lineAt(row.index);
        if (origin.y() + line.y() >= bottom || !visit(row, line, origin)) return;
        if (row.index + 1 < layout->lineCount()) {
            ++row.index;
            continue;
        }
        origin.ry() += heightOf(*layout);
        if (!model_.nextPiece(row.piece)) return;
        row.index = 0;
        layout = &layoutOf(row.piece);
    }
}

QStringList TranscriptBox::visibleRows() const {
    QStringList rows;
    forEachVisibleRow([&](const Row& row, const QTextLine& line, const QPointF&) {
        rows << layoutOf(row.piece).text().mid(line.textStart(), line.textLength());
        return true;
    });
    return rows;
}

qsizetype TranscriptBox::firstVisiblePosition() const {
    settle();
    return fromLayout(top_.piece, lineOf(top_).textStart());
}

QRect TranscriptBox::caretRect() const {
    const qsizetype caretPiece = model_.pieceAt(caret_).start;
    QRect found;
    forEachVisibleRow([&](const Row& row, const QTextLine& line, const QPointF& origin) {
        if (row.piece.start != caretPiece || rowOf(caret_).index != row.index) return true;
        const qreal x = line.cursorToX(caretInLayout(row.piece));
        found = QRectF(origin.x() + x, origin.y() + line.y(), kCaretWidth, line.height())
                    .toAlignedRect();
        return false;
    });
    return found;
}

QRect TranscriptBox::characterRect(qsizetype position) const {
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

qsizetype TranscriptBox::positionAt(const QPoint& point) const {
    std::optional<Row> hit;
    QPointF hitOrigin;
    forEachVisibleRow([&](const Row& row, const QTextLine& line, const QPointF& origin) {
        hit = row;
        hitOrigin = origin;
        return point.y() >= origin.y() + line.y() + line.height();
    });
    return hit ? positionInRow(*hit, point.x() - hitOrigin.x()) : caret_;
}

void TranscriptBox::scrollRows(int rows) {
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
    if (row == top_) return;
    top_ = row;
    viewport()->update();
}

void TranscriptBox::ensureVisible(qsizetype position) {
    settle();
    revealRow(rowOf(model_.caretPosition(qBound<qsizetype>(0, position, model_.length()))));
    viewport()->update();
}

// ---- Painting ----

QList<QTextLayout::FormatRange> TranscriptBox::selectionFormats(const Piece& piece) const {
    const qsizetype from = qMax(selectionStart(), piece.start);
    const qsizetype to = qMin(selectionEnd(), piece.end);
    if (from >= to) return {};
    QTextLayout::FormatRange range;
    range.start = toLayout(piece, from);
    range.length = toLayout(piece, to) - range.start;
    range.format.setBackground(palette().brush(QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::HighlightedText));
    return {range};
}

// A selected line break shows as a space's width of highlight after the line.
void TranscriptBox::paintBreakSelection(QPainter& painter, const Piece& piece,
                                        const QTextLayout& layout, const QPointF& origin) const {
    if (piece.end != model_.lineEnd(piece.line) || piece.line + 1 >= model_.lineCount()) return;
    if (selectionStart() > piece.end || selectionEnd() < model_.lineStart(piece.line + 1)) return;
    const QTextLine line = layout.lineAt(layout.lineCount() - 1);
    const qreal x = line.cursorToX(line.textStart() + line.textLength());
    const qreal width = QFontMetricsF(font()).horizontalAdvance(u' ');
    painter.fillRect(QRectF(origin.x() + x, origin.y() + line.y(), width, line.height()),
                     palette().brush(QPalette::Highlight));
}

void TranscriptBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // Rows above the first row on screen stay out of the top margin.
    const QRectF clip =
        QRectF(event->rect()) & QRectF(0, kMargin, viewport()->width(), viewport()->height());
    painter.setClipRect(clip);
    painter.setPen(palette().color(QPalette::Text));
    const bool caretShown = hasFocus() && caretOn_;
    const qsizetype caretPiece = model_.pieceAt(caret_).start;
    qsizetype drawn = -1;
    forEachVisibleRow([&](const Row& row, const QTextLine&, const QPointF& origin) {
        if (row.piece.start == drawn) return true;
        drawn = row.piece.start;
        const QTextLayout& layout = layoutOf(row.piece);
        layout.draw(&painter, origin, selectionFormats(row.piece), clip);
        paintBreakSelection(painter, row.piece, layout, origin);
        if (caretShown && caretPiece == row.piece.start)
            layout.drawCursor(&painter, origin, caretInLayout(row.piece), kCaretWidth);
        return true;
    });
    pruneLayouts(top_.piece.start, drawn);
    // The input method follows the caret once it is settled, not at every arrival.
    if (imOutdated_ && hasFocus()) {
        imOutdated_ = false;
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    }
}

// Lays out afresh for a new width or font, the first row on screen still starting where it did
// in the text: the same row index in its piece would now be another row.
void TranscriptBox::relayout() {
    const auto kept = layouts_.find(top_.piece.start);
    const int start = kept != layouts_.end() && top_.index < kept->second->lineCount()
                          ? kept->second->lineAt(top_.index).textStart()
                          : -1;
    dropLayouts();
    viewport()->update();
    if (start < 0) return;
    const QTextLayout& layout = layoutOf(top_.piece);
    const QTextLine line = layout.lineForTextPosition(start);
    top_.index = line.isValid() ? line.lineNumber() : layout.lineCount() - 1;
}

void TranscriptBox::resizeEvent(QResizeEvent* event) {
    relayout();
    QAbstractScrollArea::resizeEvent(event);
}

void TranscriptBox::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange) relayout();
    QAbstractScrollArea::changeEvent(event);
}

// ---- The caret ----

void TranscriptBox::setCaret(qsizetype caret, qsizetype anchor, bool keepX) {
    const qsizetype oldStart = selectionStart();
    const qsizetype oldEnd = selectionEnd();
    if (!preedit_.isEmpty() && caret != caret_) dropLayouts();  // the preedit is at the caret
    caret_ = caret;
    selAnchor_ = anchor;
    if (!keepX) wantedX_ = -1;
    const bool selectionChanges = oldStart != selectionStart() || oldEnd != selectionEnd();
    reveal_ = true;
    imOutdated_ = true;
    restartBlink();
    viewport()->update();
    announceCaret(*this, selectionChanges);
}

void TranscriptBox::restartBlink() {
    caretOn_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void TranscriptBox::updateCaret() {
    const QRect caret = caretRect();
    if (!caret.isEmpty()) viewport()->update(caret.adjusted(-1, 0, 1, 0));
}

void TranscriptBox::focusInEvent(QFocusEvent* event) {
    restartBlink();
    imOutdated_ = true;
    viewport()->update();
    QAbstractScrollArea::focusInEvent(event);
}

// No timer runs while the box has no focus: an idle window costs nothing.
void TranscriptBox::focusOutEvent(QFocusEvent* event) {
    blink_.stop();
    dragScroll_.stop();
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void TranscriptBox::timerEvent(QTimerEvent* event) {
    if (event->timerId() == blink_.timerId()) {
        caretOn_ = !caretOn_;
        updateCaret();
    } else if (event->timerId() == dragScroll_.timerId()) {
        scrollRows(dragPoint_.y() < 0 ? -1 : 1);
        extendDrag();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

qsizetype TranscriptBox::step(qsizetype from, bool forward, QTextLayout::CursorMode mode) const {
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

qsizetype TranscriptBox::rowEdge(qsizetype from, bool end) const {
    const Row row = rowOf(from);
    if (!end) return fromLayout(row.piece, lineOf(row).textStart());
    const int next = nextRowStart(row);
    return fromLayout(row.piece,
                      continues(row) ? layoutOf(row.piece).previousCursorPosition(next) : next);
}

// `rows` rows down (up when negative) at the x the caret had when it started moving up or down.
qsizetype TranscriptBox::vertical(qsizetype from, int rows) {
    Row row = rowOf(from);
    if (wantedX_ < 0) wantedX_ = lineOf(row).cursorToX(caretInLayout(row.piece));
    for (; rows > 0; --rows)
        if (!nextRow(row)) return model_.length();
    for (; rows < 0; ++rows)
        if (!previousRow(row)) return 0;
    return positionInRow(row, wantedX_);
}

int TranscriptBox::pageRows() const {
    return qMax(1, int(viewHeight() / QFontMetricsF(font()).lineSpacing()) - 1);
}

qsizetype TranscriptBox::target(Motion motion) {
    switch (motion) {
        case Motion::NextChar:
            return step(caret_, true, QTextLayout::SkipCharacters);
        case Motion::PreviousChar:
            return step(caret_, false, QTextLayout::SkipCharacters);
        case Motion::NextWord:
            return step(caret_, true, QTextLayout::SkipWords);
        case Motion::PreviousWord:
            return step(caret_, false, QTextLayout::SkipWords);
        case Motion::NextRow:
            return vertical(caret_, 1);
        case Motion::PreviousRow:
            return vertical(caret_, -1);
        case Motion::NextPage:
            return vertical(caret_, pageRows());
        case Motion::PreviousPage:
            return vertical(caret_, -pageRows());
        case Motion::RowStart:
            return rowEdge(caret_, false);
        case Motion::RowEnd:
            return rowEdge(caret_, true);
        case Motion::LineStart:
            return model_.lineStart(model_.lineAt(caret_));
        case Motion::LineEnd:
            return model_.lineEnd(model_.lineAt(caret_));
        case Motion::TextStart:
            return 0;
        case Motion::TextEnd:
        case Motion::None:
            break;
    }
    return model_.length();
}

void TranscriptBox::moveBy(Motion motion, bool extend) {
    if (!extend && hasSelection() &&
        (motion == Motion::NextChar || motion == Motion::PreviousChar)) {
        const qsizetype edge = motion == Motion::NextChar ? selectionEnd() : selectionStart();
        setCaret(edge, edge);
        return;
    }
    const bool upOrDown = motion == Motion::NextRow || motion == Motion::PreviousRow ||
                          motion == Motion::NextPage || motion == Motion::PreviousPage;
    const qsizetype to = target(motion);
    if (motion == Motion::NextPage) scrollRows(pageRows());
    if (motion == Motion::PreviousPage) scrollRows(-pageRows());
    setCaret(to, extend ? selAnchor_ : to, upOrDown);
}

void TranscriptBox::selectWordAt(qsizetype position) {
    const Piece piece = model_.pieceAt(position);
    const QString text = layoutOf(piece).text();
    if (text.isEmpty()) return select(position, position);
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
    select(piece.start + start, piece.start + end);
}

// ---- Mouse, wheel, menu ----

void TranscriptBox::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton) {
        const qsizetype to = positionAt(at);
        setCaret(to, event->modifiers() & Qt::ShiftModifier ? selAnchor_ : to);
        dragging_ = true;
        dragPoint_ = at;
    } else if (event->button() == Qt::MiddleButton &&
               QGuiApplication::clipboard()->supportsSelection()) {
        // X11: the middle button pastes the selection clipboard where it is clicked.
        const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Selection);
        const qsizetype to = positionAt(at);
        setCaret(to, to);
        if (!pasted.isEmpty()) insertTyped(pasted);
    } else {
        event->ignore();
        return;
    }
    event->accept();
}

void TranscriptBox::extendDrag() { setCaret(positionAt(dragPoint_), selAnchor_); }

void TranscriptBox::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    dragPoint_ = event->position().toPoint();
    extendDrag();
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height();
    if (!outside)
        dragScroll_.stop();
    else if (!dragScroll_.isActive())
        dragScroll_.start(kDragScrollMs, this);
}

void TranscriptBox::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    dragScroll_.stop();
    if (dragging_ && hasSelection()) toSelectionClipboard(selectedText());
    dragging_ = false;
}

void TranscriptBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    selectWordAt(positionAt(event->position().toPoint()));
    if (hasSelection()) toSelectionClipboard(selectedText());
}

// A notch turns three rows (the platform's setting); a touchpad's pixels turn rows as they add up.
void TranscriptBox::wheelEvent(QWheelEvent* event) {
    int rows = 0;
    if (!event->pixelDelta().isNull()) {
        const int rowPixels = qMax(1, qRound(QFontMetricsF(font()).lineSpacing()));
        wheelPixels_ += event->pixelDelta().y();
        rows = wheelPixels_ / rowPixels;
        wheelPixels_ -= rows * rowPixels;
    } else {
        const int lines = qMax(1, QApplication::wheelScrollLines());
        wheelAngle_ += event->angleDelta().y();
        rows = wheelAngle_ * lines / 120;
        wheelAngle_ -= rows * 120 / lines;
    }
    if (rows != 0) scrollRows(-rows);
    event->accept();
}

QMenu* TranscriptBox::createContextMenu() {
    auto* menu = new QMenu(this);
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled,
                         auto slot) {
        QAction* action = menu->addAction(text);
        action->setShortcut(QKeySequence(key));
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    const bool selected = hasSelection();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    add(tr("Cu&t"), QKeySequence::Cut, selected, [this] { cut(); });
    add(tr("&Copy"), QKeySequence::Copy, selected, [this] { copy(); });
    add(tr("&Paste"), QKeySequence::Paste, clip && clip->hasText(), [this] { paste(); });
    add(tr("Delete"), QKeySequence::Delete, selected,
        [this] { replace(selectionStart(), selectionEnd(), {}); });
    menu->addSeparator();
    add(tr("Select All"), QKeySequence::SelectAll, textLength() > 0, [this] { selectAll(); });
    return menu;
}

void TranscriptBox::contextMenuEvent(QContextMenuEvent* event) {
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QRect caret = caretRect();
        at = viewport()->mapToGlobal(caret.isEmpty() ? QPoint(kMargin, kMargin)
                                                     : caret.bottomLeft());
    }
    std::unique_ptr<QMenu> menu(createContextMenu());
    menu->exec(at);
}

// ---- Keys ----

TranscriptBox::Motion TranscriptBox::motionFor(const QKeyEvent* event, bool* extend) {
    struct Move {
        QKeySequence::StandardKey key;
        Motion motion;
        bool extend;
    };
    using K = QKeySequence;
    // clang-format off
    static constexpr Move kMoves[] = {
        {K::MoveToNextChar, Motion::NextChar, false},         {K::SelectNextChar, Motion::NextChar, true},
        {K::MoveToPreviousChar, Motion::PreviousChar, false}, {K::SelectPreviousChar, Motion::PreviousChar, true},
        {K::MoveToNextWord, Motion::NextWord, false},         {K::SelectNextWord, Motion::NextWord, true},
        {K::MoveToPreviousWord, Motion::PreviousWord, false}, {K::SelectPreviousWord, Motion::PreviousWord, true},
        {K::MoveToNextLine, Motion::NextRow, false},          {K::SelectNextLine, Motion::NextRow, true},
        {K::MoveToPreviousLine, Motion::PreviousRow, false},  {K::SelectPreviousLine, Motion::PreviousRow, true},
        {K::MoveToNextPage, Motion::NextPage, false},         {K::SelectNextPage, Motion::NextPage, true},
        {K::MoveToPreviousPage, Motion::PreviousPage, false}, {K::SelectPreviousPage, Motion::PreviousPage, true},
        {K::MoveToStartOfLine, Motion::RowStart, false},      {K::SelectStartOfLine, Motion::RowStart, true},
        {K::MoveToEndOfLine, Motion::RowEnd, false},          {K::SelectEndOfLine, Motion::RowEnd, true},
        {K::MoveToStartOfBlock, Motion::LineStart, false},    {K::SelectStartOfBlock, Motion::LineStart, true},
        {K::MoveToEndOfBlock, Motion::LineEnd, false},        {K::SelectEndOfBlock, Motion::LineEnd, true},
        {K::MoveToStartOfDocument, Motion::TextStart, false}, {K::SelectStartOfDocument, Motion::TextStart, true},
        {K::MoveToEndOfDocument, Motion::TextEnd, false},     {K::SelectEndOfDocument, Motion::TextEnd, true},
    };
    // clang-format on
    for (const Move& move : kMoves) {
        if (event->matches(move.key)) {
            *extend = move.extend;
            return move.motion;
        }
    }
    return Motion::None;
}

TranscriptBox::Command TranscriptBox::commandFor(const QKeyEvent* event) {
    using K = QKeySequence;
    // clang-format off
    static constexpr std::pair<QKeySequence::StandardKey, Command> kCommands[] = {
        {K::SelectAll, Command::SelectAll}, {K::Copy, Command::Copy}, {K::Cut, Command::Cut},
        {K::Paste, Command::Paste}, {K::Delete, Command::Delete}, {K::Backspace, Command::Backspace},
        {K::DeleteStartOfWord, Command::DeleteWordBack}, {K::DeleteEndOfWord, Command::DeleteWordForward},
        {K::InsertParagraphSeparator, Command::Enter}, {K::InsertLineSeparator, Command::Enter},
    };
    // clang-format on
    for (const auto& [key, command] : kCommands)
        if (event->matches(key)) return command;
    // Shift+Backspace erases as Backspace does.
    if (event->key() == Qt::Key_Backspace && !(event->modifiers() & ~Qt::ShiftModifier))
        return Command::Backspace;
    return Command::None;
}

// Removes the selection, or what lies before or after the caret: a character (CR LF and a
// surrogate pair are one), a grapheme forward, or up to a word's edge.
void TranscriptBox::removeAround(bool forward, QTextLayout::CursorMode mode) {
    if (hasSelection()) return replace(selectionStart(), selectionEnd(), {});
    qsizetype other = caret_;
    if (forward || mode == QTextLayout::SkipWords) {
        other = step(caret_, forward, mode);
    } else if (caret_ > 0) {
        const QStringView text = model_.view();
        const bool pair =
            caret_ >= 2 &&
            ((text[caret_ - 2] == u'\r' && text[caret_ - 1] == u'\n') ||
             (text[caret_ - 2].isHighSurrogate() && text[caret_ - 1].isLowSurrogate()));
        other = caret_ - (pair ? 2 : 1);
    }
    if (other != caret_) replace(qMin(other, caret_), qMax(other, caret_), {});
}

void TranscriptBox::run(Command command) {
    switch (command) {
        case Command::SelectAll:
            return selectAll();
        case Command::Copy:
            return copy();
        case Command::Cut:
            return cut();
        case Command::Paste:
            return paste();
        case Command::Delete:
            return removeAround(true, QTextLayout::SkipCharacters);
        case Command::Backspace:
            return removeAround(false, QTextLayout::SkipCharacters);
        case Command::DeleteWordBack:
            return removeAround(false, QTextLayout::SkipWords);
        case Command::DeleteWordForward:
            return removeAround(true, QTextLayout::SkipWords);
        case Command::Enter:
            // CR LF, as the transcript's own lines end: it always adds exactly one break, where
            // an LF typed after a lone CR would only join it into a CR LF.
            return insertTyped(u"\r\n");
        case Command::None:
            return;
    }
}

void TranscriptBox::keyPressEvent(QKeyEvent* event) {
    bool extend = false;
    if (const Motion motion = motionFor(event, &extend); motion != Motion::None)
        moveBy(motion, extend);
    else if (const Command command = commandFor(event); command != Command::None)
        run(command);
    else if (isTyped(event))
        insertTyped(event->text());
    else
        return event->ignore();
    event->accept();
}

bool TranscriptBox::event(QEvent* event) {
    // The box's own keys win over shortcuts of the window; Alt+letter stays a mnemonic.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        bool extend = false;
        if (motionFor(key, &extend) != Motion::None || commandFor(key) != Command::None ||
            (plain && isTyped(key))) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// ---- Input methods ----

void TranscriptBox::inputMethodEvent(QInputMethodEvent* event) {
    const bool hadPreedit = !preedit_.isEmpty();
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        qsizetype from = selectionStart();
        qsizetype to = selectionEnd();
        if (event->replacementLength() > 0) {
            from = caret_ + event->replacementStart();
            to = from + event->replacementLength();
        }
        replace(from, to, event->commitString());
    }
    preedit_ = event->preeditString();
    preeditCursor_ = int(preedit_.size());
    for (const QInputMethodEvent::Attribute& attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor) preeditCursor_ = attribute.start;
    if (hadPreedit || !preedit_.isEmpty()) {
        dropLayouts();
        reveal_ = true;
        viewport()->update();
    }
    event->accept();
}

// What the input method learns is bounded by the caret's piece; NULs go as their stand-ins, as
// the method may sit on the other side of D-Bus.
QVariant TranscriptBox::inputMethodQuery(Qt::InputMethodQuery query) const {
    const Piece piece = model_.pieceAt(caret_);
    const QStringView text = model_.view();
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
            return caretRect().translated(viewport()->pos());
        case Qt::ImFont:
            return font();
        case Qt::ImHints:
            return int(inputMethodHints());
        case Qt::ImCursorPosition:
            return int(caret_ - piece.start);
        case Qt::ImAnchorPosition:
            return int(qBound(piece.start, selAnchor_, piece.end) - piece.start);
        case Qt::ImSurroundingText:
            return accessibleText(text.sliced(piece.start, piece.end - piece.start));
        case Qt::ImTextBeforeCursor:
            return accessibleText(text.sliced(piece.start, caret_ - piece.start));
        case Qt::ImTextAfterCursor:
            return accessibleText(text.sliced(caret_, piece.end - caret_));
        case Qt::ImCurrentSelection: {
            const qsizetype from = selectionStart();
            const qsizetype to = qMin(selectionEnd(), from + TranscriptModel::kPiece);
            return accessibleText(text.sliced(from, to - from));
        }
        default:
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

}  // namespace tolvik
