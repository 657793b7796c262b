/*
 * Implements a read-only hex view that draws a byte buffer as offset, hex-pair and character
 * columns, with a caret and a selection that move over those bytes. Keys, clicks, drags and the
 * wheel all end in move and select, or in scrollTo; these clamp positions, keep the caret in view
 * through reveal, repaint, and emit rowsChanged or selectionChanged. Painting takes each row's
 * text from visibleRows and places each pair and character with cell. A blink timer runs only
 * while the widget has focus, and it toggles whether the caret is drawn.
 */
#include "transcript/HexView.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QWheelEvent>
#include <cmath>

#include "transcript/HexAccessible.h"

namespace tolvik {

namespace {

// The pixel inset on every side of the rows. cell, byteAt and pageRows all add or subtract it, so
// they must use the same value.
constexpr int kMargin = 4;  // as the text view leaves

}  // namespace

// StrongFocus lets both Tab and a click bring keys here. WA_OpaquePaintEvent holds because
// paintEvent fills the whole rect with the Base colour first.
HexView::HexView(QWidget* parent) : QWidget(parent) {
    makeAccessible(this);
    setAccessibleName(tr("Incoming data as hex"));
    useFixedFont();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::IBeamCursor);
    setAutoFillBackground(false);
}

void HexView::setBytes(HexBytes bytes, bool follow) {
    // This must be decided before bytes_ is replaced. Only a caret at the old end with no
    // selection follows: with 32 old bytes, caret 32 and anchor 32, and 40 new bytes, the caret
    // becomes 40 and is scrolled into view.
    const bool following = follow && caret_ == bytes_.size() && anchor_ == caret_;
    bytes_ = std::move(bytes);
    const qsizetype size = bytes_.size();
    if (following) {
        caret_ = anchor_ = size;
        reveal();
    } else {
        // When the bytes shrink, the caret and anchor are pulled back inside them. rows() is at
        // least 1, so top_ stays at or above 0.
        caret_ = std::min(caret_, size);
        anchor_ = std::min(anchor_, size);
        top_ = std::min(top_, rows() - 1);
    }
    update();
    emit rowsChanged();
}

// The row height is at least 1, so pageRows and byteAt never divide by zero.
int HexView::rowHeight() const { return std::max(1, QFontMetrics(font()).lineSpacing()); }

// In a fixed-width font, the advance of '0' is the width of every column.
qreal HexView::charWidth() const { return QFontMetricsF(font()).horizontalAdvance(u'0'); }

// For example, a height of 200, a margin of 4 and rows 16 high give (200 - 8) / 16 = 12 rows. A
// view too short for one row still counts 1.
int HexView::pageRows() const {
    return std::max(1, (height() - 2 * kMargin) / rowHeight());
}

void HexView::select(qsizetype anchor, qsizetype caret) {
    anchor_ = std::clamp<qsizetype>(anchor, 0, bytes_.size());
    caret_ = std::clamp<qsizetype>(caret, 0, bytes_.size());
    // The old top row is kept so that rowsChanged is emitted only when reveal actually scrolled.
    // selectionChanged is emitted on every call, even if nothing moved.
    const qsizetype top = top_;
    reveal();
    caretOn_ = true;
    update();
    if (top_ != top) emit rowsChanged();
    emit selectionChanged();
}

void HexView::move(qsizetype to, bool extend) {
    // Without extend, the anchor collapses onto the new caret and any selection is dropped. With
    // it, the anchor stays where it was.
    select(extend ? anchor_ : std::clamp<qsizetype>(to, 0, bytes_.size()), to);
}

// The caret's row in view, scrolling as little as needed.
void HexView::reveal() {
    // For example, with top 10, 12 rows a page and the caret on row 25, the top becomes 25 - 12 +
    // 1 = 14. The final clamp lets the top reach rows() - 1, which is further than scrollTo
    // allows.
    const qsizetype row = caret_ / kHexRowBytes;
    if (row < top_)
        top_ = row;
    else if (row >= top_ + pageRows())
        top_ = row - pageRows() + 1;
    top_ = std::clamp<qsizetype>(top_, 0, rows() - 1);
}

void HexView::scrollTo(qsizetype row) {
    // The top row is capped so that the last page is full: 100 rows at 12 a page allow a top of at
    // most 88. With fewer rows than a page, the top is 0.
    top_ = std::clamp<qsizetype>(row, 0, std::max<qsizetype>(0, rows() - pageRows()));
    update();
    emit rowsChanged();
}

// The hex pairs of `from` to `to`, apart by spaces, as ASCII: three bytes a byte, where a QString
// would take six.
QByteArray HexView::pairs(qsizetype from, qsizetype to) const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // An empty or reversed range gives an empty array. This also keeps the 3n - 1 size below from
    // going negative.
    if (to <= from) return {};
    QByteArray out(3 * (to - from) - 1, Qt::Uninitialized);
    char* at = out.data();
    // at is captured by reference, so the position carries from one piece to the next and the
    // spacing runs on across them.
    bytes_.forEachPiece(from, to, [&](QByteArrayView piece) {
        for (const char c : piece) {
            const uchar b = uchar(c);
            // The high nibble comes first, so a byte 0xE9 becomes 'E' then '9'.
            at[0] = kDigits[b >> 4];
            at[1] = kDigits[b & 15];
            // The last pair has no space after it. Two bytes, for example, give the 5 characters
            // "AB CD".
            if (at + 2 < out.constEnd()) at[2] = ' ';
            at += 3;
        }
    });
    return out;
}

// On the clipboard as plain text, kept as ASCII (a text is made of it only when asked for). Out of
// memory, nothing is copied and the clipboard stays as it was.
void HexView::copy() const {
    // An empty selection copies nothing, and the clipboard keeps what it had.
    if (selectionEnd() == selectionStart()) return;
    try {
        auto* data = new QMimeData;
        data->setData(QStringLiteral("text/plain"), pairs(selectionStart(), selectionEnd()));
        // setMimeData hands the QMimeData to the clipboard, which takes ownership of it.
        QGuiApplication::clipboard()->setMimeData(data);
    } catch (const std::bad_alloc&) {
        QApplication::beep();
    }
}

QStringList HexView::visibleRows() const {
    QStringList rows;
    const int d = digits();
    // The loop stops at the end of the page or past the last byte. With no bytes it yields no
    // rows, although the caret can still be drawn on row 0.
    for (qsizetype r = top_; r < top_ + pageRows() && r * kHexRowBytes < bytes_.size(); ++r) {
        const qsizetype from = r * kHexRowBytes;
        rows << hexRow(from, bytes_.copy(from, std::min(bytes_.size(), from + kHexRowBytes)), d);
    }
    return rows;
}

// The room of byte `byte`'s pair (or its character), `width` characters wide.
QRectF HexView::cell(qsizetype byte, bool character, int width) const {
    // The row is counted from top_, so it may be negative or below the page. pairRect, charRect
    // and paintEvent check this before drawing.
    const qsizetype row = byte / kHexRowBytes - top_;
    const int i = int(byte % kHexRowBytes);
    const int column = character ? hexCharColumn(digits(), i) : hexPairColumn(digits(), i);
    return QRectF(kMargin + column * charWidth(), kMargin + row * rowHeight(),
                  width * charWidth(), rowHeight());
}

QRect HexView::pairRect(qsizetype byte) const {
    const qsizetype row = byte / kHexRowBytes;
    // byte == size() also gives an empty rect, although the caret may stand there.
    if (byte < 0 || byte >= bytes_.size() || row < top_ || row >= top_ + pageRows()) return {};
    return cell(byte, false, 2).toAlignedRect();
}

QRect HexView::charRect(qsizetype byte) const {
    const qsizetype row = byte / kHexRowBytes;
    if (byte < 0 || byte >= bytes_.size() || row < top_ || row >= top_ + pageRows()) return {};
    return cell(byte, true, 1).toAlignedRect();
}

qsizetype HexView::byteAt(const QPoint& point) const {
    // The row is floored, so a point up to one row above the margin maps to the row above top_.
    // The result is never below row 0.
    const qsizetype row = std::max<qsizetype>(
        0, top_ + qsizetype(std::floor(qreal(point.y() - kMargin) / rowHeight())));
    const qreal x = (point.x() - kMargin) / charWidth();
    const int d = digits();
    int i = 0;
    // Anything from half a character left of the first character column counts as the character
    // column. There, i is the whole number of characters past its start, and a negative i is
    // clamped to 0 below.
    if (x >= hexCharColumn(d, 0) - 0.5) {
        i = int(std::floor(x - hexCharColumn(d, 0)));
    } else {
        // A pair and the space after it are that byte's.
        while (i < kHexRowBytes && x >= hexPairColumn(d, i + 1) - 1) ++i;
    }
    // A point past a row's last byte gives kHexRowBytes, which is the row's end and the next row's
    // start. The final clamp turns any point past the data into size().
    i = std::clamp(i, 0, kHexRowBytes);
    return std::clamp<qsizetype>(row * kHexRowBytes + i, 0, bytes_.size());
}

void HexView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The whole widget is painted here, which WA_OpaquePaintEvent relies on.
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.setFont(font());
    const QColor ink = palette().color(QPalette::Text);
    QColor faint = ink;
    faint.setAlphaF(0.55);
    const int d = digits();
    const qsizetype from = selectionStart(), to = selectionEnd();
    const int ascent = QFontMetrics(font()).ascent();
    const QStringList rows = visibleRows();
    for (int k = 0; k < rows.size(); ++k) {
        const qsizetype first = (top_ + k) * kHexRowBytes;
        const qreal y = kMargin + k * rowHeight();
        // Only the selected bytes that lie in this row are highlighted.
        for (qsizetype b = std::max(from, first); b < std::min(to, first + kHexRowBytes); ++b) {
            // The pair's highlight is widened over the following space only when the next byte is
            // also selected and on the same row. The band stays unbroken and ends flush at the
            // last selected pair.
            const bool gapAfter = b % kHexRowBytes != kHexRowBytes - 1 && b + 1 < to;
            painter.fillRect(cell(b, false, gapAfter ? 3 : 2), palette().highlight());
            painter.fillRect(cell(b, true, 1), palette().highlight());
        }
        const QString& row = rows[k];
        painter.setPen(faint);
        // The first d characters of the row text are its offset, drawn in a fainter ink.
        painter.drawText(QPointF(kMargin, y + ascent), row.left(d));
        // A short last row ends early, since its character columns run past the row text.
        for (int i = 0; i < kHexRowBytes && hexCharColumn(d, i) < row.size(); ++i) {
            const qsizetype b = first + i;
            const bool selected = b >= from && b < to;
            painter.setPen(selected ? palette().color(QPalette::HighlightedText) : ink);
            const QRectF pair = cell(b, false, 2), character = cell(b, true, 1);
            painter.drawText(QPointF(pair.left(), y + ascent), row.mid(hexPairColumn(d, i), 2));
            painter.drawText(QPointF(character.left(), y + ascent), row.mid(hexCharColumn(d, i), 1));
        }
    }
    // The caret is a one-pixel bar drawn in both columns at once. It shows only with focus, in the
    // on phase of the blink, and with its row on screen.
    if (hasFocus() && caretOn_ && caret_ / kHexRowBytes >= top_ &&
        caret_ / kHexRowBytes < top_ + pageRows()) {
        for (const bool character : {false, true}) {
            const QRectF at = cell(caret_, character, 1);
            painter.fillRect(QRectF(at.left(), at.top(), 1, at.height()), ink);
        }
    }
}

void HexView::keyPressEvent(QKeyEvent* event) {
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    // page is the number of bytes a screen holds, used by PageUp and PageDown.
    const qsizetype page = qsizetype(pageRows()) * kHexRowBytes;
    const qsizetype rowStart = caret_ / kHexRowBytes * kHexRowBytes;
    // The shortcut matches come before the arrow keys. Ctrl+H must have exactly Control held,
    // ignoring only the keypad flag.
    if (event->matches(QKeySequence::Copy))
        copy();
    else if (event->matches(QKeySequence::SelectAll))
        selectAll();
    else if (event->matches(QKeySequence::Find))
        emit findRequested();
    else if (event->matches(QKeySequence::FindNext) || event->matches(QKeySequence::FindPrevious))
        emit findAgainRequested(event->matches(QKeySequence::FindNext));
    else if (event->key() == Qt::Key_H &&
             (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier)
        emit switchRequested();
    else if (event->key() == Qt::Key_Left)
        move(caret_ - 1, extend);
    else if (event->key() == Qt::Key_Right)
        move(caret_ + 1, extend);
    else if (event->key() == Qt::Key_Up)
        move(caret_ >= kHexRowBytes ? caret_ - kHexRowBytes : caret_, extend);
    else if (event->key() == Qt::Key_Down)
        move(caret_ / kHexRowBytes < bytes_.size() / kHexRowBytes
                 ? std::min(caret_ + kHexRowBytes, bytes_.size())
                 : caret_,
             extend);
    else if (event->key() == Qt::Key_PageUp)
        move(caret_ - std::min(caret_ / kHexRowBytes * kHexRowBytes, page), extend);
    else if (event->key() == Qt::Key_PageDown)
        move(std::min(caret_ + page, bytes_.size()), extend);
    else if (event->key() == Qt::Key_Home)
        move(control ? 0 : rowStart, extend);
    else if (event->key() == Qt::Key_End)
        // To the row's last byte; selecting, past it.
        move(control ? bytes_.size()
                     : std::min(rowStart + kHexRowBytes - (extend ? 0 : 1), bytes_.size()),
             extend);
    else if (passesOn(event))
        return event->ignore();
    // Anything else is swallowed: typing, pasting, cutting and deleting change nothing here, nor
    // reach the text hidden behind.
    event->accept();
}

// Keys for the box around the view and for the window: Save As, Escape (find), Scroll Lock
// (following), Tab and the menu key.
bool HexView::passesOn(const QKeyEvent* event) {
    return event->matches(QKeySequence::Save) || event->key() == Qt::Key_Escape ||
           event->key() == Qt::Key_ScrollLock || event->key() == Qt::Key_Tab ||
           event->key() == Qt::Key_Backtab || event->key() == Qt::Key_Menu;
}

// The box's own keys win over the window's shortcuts here as in the text view.
bool HexView::event(QEvent* event) {
    // Accepting ShortcutOverride sends these keys to keyPressEvent instead of window shortcuts.
    // This covers copy, select-all, find, and any key that types text with at most Shift held,
    // which keyPressEvent then swallows.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool plain = !(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll) ||
            key->matches(QKeySequence::Find) || (plain && !key->text().isEmpty())) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

// A click puts the caret before the byte clicked; Shift and a drag select whole bytes, the one
// under the pointer included.
void HexView::mousePressEvent(QMouseEvent* event) {
    // Other buttons go to the base class. Taking focus lets keys come here and starts the blink.
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    if (event->modifiers() & Qt::ShiftModifier)
        dragTo(event->position().toPoint());
    else
        move(byteAt(event->position().toPoint()), false);
}

void HexView::mouseMoveEvent(QMouseEvent* event) {
    // The view scrolls only while the left button is held. Each move event with the pointer above
    // or below the widget scrolls one row before the selection follows.
    if (!(event->buttons() & Qt::LeftButton)) return;
    const QPoint at = event->position().toPoint();
    if (at.y() < 0) scrollTo(top_ - 1);
    if (at.y() > height()) scrollTo(top_ + 1);
    dragTo(at);
}

void HexView::dragTo(const QPoint& point) {
    const qsizetype under = byteAt(point);
    // For example, with anchor 5 and the pointer on byte 9, the caret goes to 10 and bytes 5 to 9
    // are selected. Dragging back to byte 2 puts the caret at 2, and the selection includes byte
    // 2.
    move(under >= anchor_ ? std::min(under + 1, bytes_.size()) : under, true);
}

// Three rows a notch, as the text view scrolls.
void HexView::wheelEvent(QWheelEvent* event) {
    // Small deltas from fine-grained wheels add up here. The remainder, positive or negative, is
    // kept for the next event; three deltas of 40 make one notch of 120. A positive delta scrolls
    // toward the start.
    wheelAngle_ += event->angleDelta().y();
    const int notches = wheelAngle_ / 120;
    wheelAngle_ -= notches * 120;
    if (notches != 0) scrollTo(top_ - notches * QApplication::wheelScrollLines());
    event->accept();
}

// The desktop's fixed-width font at the size of the text around it: the columns line up.
void HexView::useFixedFont() {
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    const QFont around = parentWidget() ? parentWidget()->font() : QApplication::font();
    // pointSizeF is -1 for a font sized in pixels. The system fixed font then keeps its own size.
    if (around.pointSizeF() > 0) fixed.setPointSizeF(around.pointSizeF());
    setFont(fixed);
}

void HexView::changeEvent(QEvent* event) {
    // The size comes from the parent's font, so it is taken again whenever the parent changes.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::ParentAboutToChange)
        useFixedFont();
    QWidget::changeEvent(event);
}

void HexView::focusInEvent(QFocusEvent* event) {
    // cursorFlashTime is a full on-off cycle, so the caret toggles every half of it. A value of 0
    // or less means no blinking, and the caret stays on.
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (flash > 0) blink_.start(flash / 2, this);
    caretOn_ = true;
    update();
    QWidget::focusInEvent(event);
}

void HexView::focusOutEvent(QFocusEvent* event) {
    // With focus gone, paintEvent no longer draws the caret, so the repaint hides it.
    blink_.stop();
    update();
    QWidget::focusOutEvent(event);
}

void HexView::timerEvent(QTimerEvent* event) {
    // Timers other than the blink go to the base class.
    if (event->timerId() != blink_.timerId()) return QWidget::timerEvent(event);
    caretOn_ = !caretOn_;
    update();
}

}  // namespace tolvik
