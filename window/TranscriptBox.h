#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QStringList>
#include <QTextLayout>
#include <climits>
#include <functional>
#include <map>
#include <memory>

#include "socket/Winsock.h"
#include "window/TranscriptModel.h"

class QAccessibleEvent;
class QMenu;

namespace tolvik {

// The incoming-data box: a plain-text box over a TranscriptModel that lays out only what is on
// screen. Its text() is exactly what setText() last wrote (CR LF, lone CR, NUL and all), or what
// the user's edits made of it; CR LF, CR and LF each show as one line break.
//
// No copy of the transcript: the model refers to the socket's received buffer, and the box asks
// it for the text afresh whenever it needs it. Per arrival the box pays for the new part in the
// model; the layout of one screenful waits for the next paint, however many arrivals came first.
//
// Scrolling is anchored to a row: the first row on screen is a row of a model piece. Pieces are
// laid out with QTextLayout when they come on screen, and the layouts of the pieces on screen are
// kept until the text, the width or the font changes. There are no scroll bars, so the wrapped
// height of the whole text is never needed.
//
// What the box shows for a character is always one character, so that positions on screen and
// in the text agree: control characters show as their control pictures (NUL as U+2400, ESC as
// U+241B, DEL as U+2421), C1 controls, U+2028, U+2029 and lone surrogates as U+FFFD. A line
// longer than a piece starts a new row at each piece; those breaks are the view's own and never
// reach the text, copies or positions.
//
// A text box for the hand: caret, selection by mouse and keys, clipboard (and the X11 selection),
// typing and editing with no undo (a history would keep a second copy of the transcript), context
// menu, wheel, input methods, and the accessible text interface.
//
// The user's edit of a received text goes into the socket's buffer itself, which the box asks
// the socket to lend it (Winsock::LendReceived), so the first key in a huge transcript copies
// nothing. When the socket takes the buffer back (data came in), the box gives back the
// received text exactly and shows it again, a change of the text like any other; it gives it
// back as well before a setText() and when it is destroyed. A socket that refuses the loan gets
// the copy: the edited text is then the box's own.
class TranscriptBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Piece = TranscriptModel::Piece;

    explicit TranscriptBox(QWidget* parent = nullptr);
    ~TranscriptBox() override;

    // The socket whose received text setText() may recognise, and which may lend it for the
    // user's edits; may stay unset.
    void setSource(Winsock* source) { source_ = source; }

    QString text() const { return model_.text(); }
    qsizetype textLength() const { return model_.length(); }
    // Replaces the text (an append when it extends the text shown) and raises changed() once.
    // An append leaves the caret and the selection where they were; any other text puts both at
    // its start, and shows it from there.
    void setText(const QString& text);
    // Puts the caret at `position` (at the nearest caret place at or after it), clears the
    // selection and brings the caret into view at the next paint.
    void setSelStart(qsizetype position);
    const TranscriptModel& model() const { return model_; }

    // The caret and the other end of the selection; equal when nothing is selected.
    qsizetype caretPosition() const { return caret_; }
    qsizetype selectionStart() const { return qMin(caret_, selAnchor_); }
    qsizetype selectionEnd() const { return qMax(caret_, selAnchor_); }
    bool hasSelection() const { return caret_ != selAnchor_; }
    QString selectedText() const { return model_.copy(selectionStart(), selectionEnd()); }
    // Selects from `anchor` to `caret` (each moved to a caret place) and brings the caret into
    // view.
    void select(qsizetype anchor, qsizetype caret);
    void selectAll() { select(0, textLength()); }

    // The clipboard takes the exact characters selected.
    void copy() const;
    void cut();
    void paste();
    // The user's edit: the characters from `from` to `to` give way to `inserted`; the caret
    // follows the inserted text. Raises changed() once.
    void replace(qsizetype from, qsizetype to, QStringView inserted);
    // The menu of the right button and the Menu key; the caller owns it.
    QMenu* createContextMenu();

    // What is on screen, in the viewport's coordinates. Each query lays out at most a screenful.
    // The text of each row on screen, top to bottom, as shown (stand-ins included).
    QStringList visibleRows() const;
    // Where the first row on screen starts in the text.
    qsizetype firstVisiblePosition() const;
    // The caret, or an empty rectangle when it is not on screen.
    QRect caretRect() const;
    // The character at `position`, or an empty rectangle when it is not on screen.
    QRect characterRect(qsizetype position) const;
    // The caret place nearest to `point`, among the rows on screen.
    qsizetype positionAt(const QPoint& point) const;
    // Scrolls by whole rows (negative: up), no further than the first row at the top or the last
    // row at the bottom.
    void scrollRows(int rows);
    // Scrolls as little as needed to show the row of `position`.
    void ensureVisible(qsizetype position);

    // Assistive technology sees the last `characters` characters of the text: Qt's offsets are
    // int. The offset 0 there is position accessibleBase() here.
    qsizetype accessibleBase() const {
        return qMax<qsizetype>(0, textLength() - accessibleWindow_);
    }
    qsizetype accessibleWindow() const { return accessibleWindow_; }
    void setAccessibleWindow(qsizetype characters) { accessibleWindow_ = characters; }
    // Accessibility events go to Qt while assistive technology listens (QAccessible::isActive()),
    // or to a listener set here, which gets them all: Qt never listens offscreen, tests do.
    using AccessibleListener = std::function<void(QAccessibleEvent*)>;
    void setAccessibleListener(AccessibleListener listener) { listener_ = std::move(listener); }
    bool accessibleListens() const;
    void sendAccessible(QAccessibleEvent* event) const;

    // Bounded by the caret's piece, NULs as their stand-ins (the method may be over D-Bus).
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

signals:
    // Every change of the text, written or by the user's edit.
    void changed();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    // A row on screen: line `index` of the layout of `piece`.
    struct Row {
        Piece piece;
        int index = 0;
        bool operator==(const Row&) const = default;
    };
    enum class Motion;
    enum class Command;

    // Layout.
    QTextLayout& layoutOf(const Piece& piece) const;
    qreal layoutWidth() const;
    void dropLayouts();
    void relayout();
    void pruneLayouts(qsizetype first, qsizetype last) const;
    int toLayout(const Piece& piece, qsizetype position) const;
    qsizetype fromLayout(const Piece& piece, int position) const;
    bool hasPreedit(const Piece& piece) const;
    int caretInLayout(const Piece& piece) const;

    // Rows.
    bool nextRow(Row& row) const;
    bool previousRow(Row& row) const;
    Row rowOf(qsizetype position) const;
    Row lastRow() const;
    QTextLine lineOf(const Row& row) const;
    bool continues(const Row& row) const;
    int nextRowStart(const Row& row) const;
    qsizetype positionInRow(const Row& row, qreal x) const;
    qreal viewHeight() const;
    Row topFor(Row bottom) const;
    void settle() const;
    void revealRow(const Row& target) const;
    template <typename Visit>
    void forEachVisibleRow(Visit visit) const;

    // The caret and moves.
    qsizetype caretPlace(qsizetype position) const;
    void setCaret(qsizetype caret, qsizetype anchor, bool keepX = false);
    void moveBy(Motion motion, bool extend);
    qsizetype target(Motion motion);
    qsizetype step(qsizetype from, bool forward, QTextLayout::CursorMode mode) const;
    qsizetype rowEdge(qsizetype from, bool end) const;
    qsizetype vertical(qsizetype from, int rows);
    int pageRows() const;
    void selectWordAt(qsizetype position);
    void extendDrag();
    void restartBlink();
    void updateCaret();

    // Keys and edits.
    static Motion motionFor(const QKeyEvent* event, bool* extend);
    static Command commandFor(const QKeyEvent* event);
    void run(Command command);
    void removeAround(bool forward, QTextLayout::CursorMode mode);
    void insertTyped(QStringView text);
    void borrowReceived();
    bool giveBack();
    void reclaimed();
    void textReset(const QString& old, qsizetype oldLength);
    void textReplaced();
    void paintBreakSelection(QPainter& painter, const Piece& piece, const QTextLayout& layout,
                             const QPointF& origin) const;
    QList<QTextLayout::FormatRange> selectionFormats(const Piece& piece) const;

    Winsock* source_ = nullptr;
    TranscriptModel model_;
    // Set while the model has the socket's buffer on loan. The socket's reclaim holds it weakly:
    // once the box gave the buffer back by itself, or is gone, that call does nothing.
    std::shared_ptr<bool> loan_;
    qsizetype caret_ = 0;
    qsizetype selAnchor_ = 0;
    qreal wantedX_ = -1;  // the x that Up and Down keep; < 0: the caret's own

    // The first row on screen and a pending "bring the caret into view"; both are settled lazily,
    // at the next paint or query, so that many arrivals cost one layout of a screenful.
    mutable Row top_;
    mutable bool reveal_ = false;
    // Layouts by piece start: those on screen, and a few more that navigation laid out.
    mutable std::map<qsizetype, std::unique_ptr<QTextLayout>> layouts_;

    QString preedit_;  // the input method's text being composed at the caret
    int preeditCursor_ = 0;
    bool imOutdated_ = false;  // the input method has yet to learn where the caret went

    QBasicTimer blink_;
    bool caretOn_ = true;
    QBasicTimer dragScroll_;
    QPoint dragPoint_;
    bool dragging_ = false;
    int wheelAngle_ = 0;  // what is left of wheel turns too small for a row
    int wheelPixels_ = 0;
    qsizetype accessibleWindow_ = INT_MAX;
    AccessibleListener listener_;
};

}  // namespace tolvik
