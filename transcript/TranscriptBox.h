#pragma once

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QPointer>

#include "transcript/FindBar.h"
#include "transcript/ArrivalColumn.h"
#include "transcript/HexPane.h"
#include "transcript/NoticeBar.h"
#include "transcript/TranscriptEditor.h"
#include "transcript/TranscriptLayout.h"
#include "transcript/TranscriptModel.h"
#include "transcript/TranscriptSaver.h"

class QMenu;

namespace tolvik {

// The incoming-data box: a plain-text box over the transcript, which shows exactly what was
// written to it (CR LF, lone CR, NUL and all) or what the user's edits made of it; CR LF, CR and
// LF each show as one line break. Fixed colours, no scroll bars.
//
// The widget is the shell: it owns the model (the text), the layout (what is on screen) and the
// editor control (caret, selection, commands), turns events into calls on the editor, paints
// the rows on screen, blinks the caret, and talks to the input method. Anyone who wants to know
// what changed follows the editor's signals.
class TranscriptBox : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TranscriptBox(QWidget* parent = nullptr);

    const TranscriptModel& model() const { return model_; }
    TranscriptLayout& layout() { return layout_; }
    const TranscriptLayout& layout() const { return layout_; }
    TranscriptEditor& editor() { return editor_; }
    const TranscriptEditor& editor() const { return editor_; }

    // The menu of the right button and the Menu key; the caller owns it. Whoever shows the box
    // may add to its end on menuCreated.
    QMenu* createContextMenu();

    // A notice along the bottom of the box, with one action; the rows make room for it.
    void showNotice(const QString& text, const QString& action);
    void hideNotice();
    NoticeBar* notice() const { return notice_; }
    // A bar at the very foot of the box for something that lasts until the user ends it (a log
    // being written), with one action.
    void showFootBar(const QString& text, const QString& action);
    void hideFootBar();
    NoticeBar* footBar() const { return footBar_; }

    // Following: by default each arrival's caret move (the Change handler's, through the window
    // model) puts the caret at the end, in view. The user may hold the view instead (Scroll Lock
    // in the box, which the window passes on from its other boxes; the menu's "Follow New
    // Data"): arrivals still grow the text, but
    // the caret, the selection and the first row on screen stay, and a bar says how many lines
    // came meanwhile. An open find bar and a mouse button held down in the box pause following
    // by themselves; the next arrival after them moves the caret again.
    void followTo(qsizetype position);
    bool following() const { return !held_ && findBar_->isHidden() && !pressed_; }
    bool held() const { return held_; }
    // Following on again puts the caret at the end, in view, as an arrival does.
    void setFollowing(bool on);
    NoticeBar* holdBar() const { return holdBar_; }

    // The find bar, below any notice: opened by Ctrl+F and the menu's Find, closed by Escape,
    // which gives the focus back to the box with the match selected.
    void openFind();
    void closeFind();
    FindBar* findBar() const { return findBar_; }
    // The bars that show, top to bottom, for assistive technology.
    QList<QWidget*> visibleBars() const;

    // The encoding the received bytes are read in (the menu's Encoding): shown at once for
    // everything that arrived; encodingChanged() follows.
    void setEncoding(const Encoding& encoding);

    // The arrival times beside the lines (the menu's "Show Arrival Times"), and the marks of
    // the received bytes they are read from: those of the bytes the text is set to next.
    void showArrivalTimes(bool on);
    const ArrivalColumn& arrivalColumn() const { return arrivals_; }
    void setArrivalTimes(const SharedBytes& bytes, const SharedArrivalTimes& times) {
        arrivals_.setTimes(bytes, times);
    }

    // The hex view of the same bytes in the text's place (the menu's "Show as Hex", Ctrl+H in
    // either view), the selection carried across.
    void setHexShown(bool on);
    bool hexShown() const { return hex_->shown(); }
    HexView* hexView() const { return hex_->view(); }

    // Save As (Ctrl+S, the menu): the whole text or the selection, to a file the user names.
    void saveAs(bool selectionOnly);
    // Writes it to `path` between events, with a progress dialog that can cancel when it takes
    // more than a second; a failure is said in a message naming the file and why. Null while a
    // save is under way already.
    TranscriptSaver* saveTo(const QString& path, bool selectionOnly);
    TranscriptSaver* save(TextSnapshot text, const QString& path);

signals:
    // A save ended: written, or not with why (not when cancelled).
    void saveEnded(bool saved, const QString& error);
    void menuCreated(QMenu* menu);
    // The user chose another encoding in the menu; what arrived is shown in it already.
    void encodingChanged(const tolvik::Encoding& encoding);

public:
    // Bounded by the caret's piece, NULs as their stand-ins (the method may be over D-Bus).
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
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
    void caretMoved();
    void tellHeld();
    void placeBars();
    void findFromBar(bool forward, bool incremental);
    void findEnded(TranscriptEditor::FindResult result);
    TextSnapshot snapshot(bool selectionOnly) const;
    void restartBlink();
    void updateCaret();
    void scrollRows(int rows);
    void extendDrag();
    QList<int> byteBoxes(const TranscriptLayout::Piece& piece, const QTextLayout& layout) const;
    void paintByteBoxes(QPainter& painter, const TranscriptLayout::Piece& piece,
                        const QTextLayout& layout, const QPointF& origin) const;
    void paintBreakSelection(QPainter& painter, const TranscriptLayout::Piece& piece,
                             const QTextLayout& layout, const QPointF& origin) const;
    QList<QTextLayout::FormatRange> selectionFormats(const TranscriptLayout::Piece& piece) const;

    TranscriptModel model_;
    TranscriptLayout layout_{model_};
    TranscriptEditor editor_{model_, layout_};
    ArrivalColumn arrivals_;
    HexPane* hex_ = nullptr;

    NoticeBar* notice_;
    NoticeBar* holdBar_;
    NoticeBar* footBar_;
    FindBar* findBar_;
    bool held_ = false;
    bool pressed_ = false;     // a mouse button is down in the box
    qsizetype heldLines_ = 0;  // the line count when the user held the view
    QPointer<TranscriptSaver> saver_;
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
};

}  // namespace tolvik
