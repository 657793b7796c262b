/*
 * Shows a transcript held in model_ as a scrollable text view that paints its visible rows itself,
 * with layout_ doing the line layout and editor_ owning the caret, selection, edits and searches.
 * Key, mouse, wheel and input-method events become editor_ calls, and editor_ signals come back
 * here to move the preedit, restart the caret blink and repaint. Up to four bars (notice, hold,
 * find, foot) are stacked at the bottom of the frame by placeBars, which shrinks the viewport's
 * bottom margin to make room for them. A hex pane can replace the text view; while it is shown,
 * focus goes to it through a focus proxy and find and the menu act on its bytes. Saving copies the
 * text first and runs at most one TranscriptSaver, tracked in saver_; holding (held_) stops the
 * caret from following new data and counts the lines that arrive meanwhile.
 */
#include "transcript/TranscriptBox.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressDialog>
#include <optional>

#include "transcript/SaveDialog.h"

namespace tolvik {
namespace {

using Motion = TranscriptEditor::Motion;
using Command = TranscriptEditor::Command;
using Piece = TranscriptLayout::Piece;
constexpr int kMargin = TranscriptLayout::kMargin;
// Interval of dragScroll_: at 50 ms a drag held outside the box scrolls up to twenty rows a
// second.
constexpr int kDragScrollMs = 50;  // a row per tick while the pointer is above or below the box

// Typed text, as Qt's own text boxes accept it: Ctrl and Ctrl+Shift make commands, AltGr
// (Ctrl+Alt on some systems) still types; formatting characters (ZWJ, RLM...) type too.
bool isTyped(const QKeyEvent* event) {
    // No text (a bare modifier, an arrow, a function key) is never typing.
    const QString text = event->text();
    if (text.isEmpty()) return false;
    const QChar c = text.front();
    // Checked before the modifiers, so a formatting character types even with Ctrl held.
    if (c.category() == QChar::Other_Format) return true;
    // The keypad flag is dropped so Ctrl on a numeric-pad key compares like Ctrl on the main keys.
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Only exactly Ctrl or Ctrl+Shift is refused; Ctrl+Alt differs from both and falls through to
    // the character test below.
    if (mods == Qt::ControlModifier || mods == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    // A character outside the basic plane arrives as two UTF-16 units; a high surrogate alone is
    // not printable, so it is accepted only when a low surrogate follows it.
    return c.isPrint() || c.category() == QChar::Other_PrivateUse ||
           (c.isHighSurrogate() && text.size() > 1 && text[1].isLowSurrogate());
}

// Ctrl+H: the hex view and back.
bool isHexKey(const QKeyEvent* event) {
    // Exactly Ctrl, so Ctrl+Shift+H is not the hex key.
    return event->key() == Qt::Key_H &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

// Maps a key to an editor motion and whether it extends the selection, through Qt's standard keys,
// which follow the platform's own bindings; the first matching table entry wins, and nullopt lets
// the caller try commands next.
std::optional<std::pair<Motion, bool>> motionFor(const QKeyEvent* event) {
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
    for (const Move& move : kMoves)
        if (event->matches(move.key)) return std::pair{move.motion, move.extend};
    return std::nullopt;
}

// Maps a key to an editor command through Qt's standard keys; both Enter keys insert a line break,
// and nullopt means the key is no command.
std::optional<Command> commandFor(const QKeyEvent* event) {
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
    return std::nullopt;
}

// Only platforms with a selection clipboard get the text; elsewhere this does nothing.
void toSelectionClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard->supportsSelection()) clipboard->setText(text, QClipboard::Selection);
}

}  // namespace

// The four bars are children of the box, so Qt deletes them with it.
TranscriptBox::TranscriptBox(QWidget* parent)
    : QAbstractScrollArea(parent),
      notice_(new NoticeBar(this)),
      holdBar_(new NoticeBar(this)),
      footBar_(new NoticeBar(this)),
      findBar_(new FindBar(this)) {
    // The hex pane works on the same model_ and editor_ as the text view.
    hex_ = new HexPane(*this, model_, editor_);
    // Scrolling is done by layout_.scrollRows from the wheel, keys and drags, not by the scroll
    // area's bars.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    // Without this attribute Qt sends no input-method events or queries to the box.
    setAttribute(Qt::WA_InputMethodEnabled);
    setInputMethodHints(Qt::ImhMultiLine);
    viewport()->setCursor(Qt::IBeamCursor);
    // Fixed colours: a transcript reads the same whatever the desktop's theme.
    QPalette colours = palette();
    // All three groups, so an inactive or disabled window keeps the same black on white.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        colours.setColor(group, QPalette::Base, Qt::white);
        colours.setColor(group, QPalette::Text, Qt::black);
    }
    setPalette(colours);
    // layout_ measures text for the viewport's device, font and size, so these are set before any
    // paint.
    layout_.setDevice(viewport());
    layout_.setFont(font());
    layout_.setSize(viewport()->size());

    // An append only repaints; a replacement or a caret move also re-anchors the preedit and
    // restarts the blink through caretMoved.
    const auto repaint = [this] { viewport()->update(); };
    connect(&editor_, &TranscriptEditor::appended, this, repaint);
    connect(&editor_, &TranscriptEditor::replaced, this, &TranscriptBox::caretMoved);
    connect(&editor_, &TranscriptEditor::caretMoved, this, &TranscriptBox::caretMoved);
    // The text being composed goes with any edit of the user's (a commit sets it anew).
    connect(&editor_, &TranscriptEditor::edited, this, [this] { preedit_.clear(); });

    // A replacement from 0 that inserts the whole length replaced all the text; with heldLines_ at
    // 1, a hold over a 5-line text reports 4 new lines.
    connect(&editor_, &TranscriptEditor::replaced, this,
            [this](qsizetype from, qsizetype, qsizetype inserted) {
                // A new connection's text: every line of it is new.
                if (from == 0 && inserted == model_.length()) heldLines_ = 1;
            });
    // While held, each change updates the count of new lines on the hold bar.
    connect(&editor_, &TranscriptEditor::changed, this, [this] {
        if (held_) tellHeld();
    });
    connect(holdBar_, &NoticeBar::acted, this, [this] { setFollowing(true); });
    // The hex pane is kept in step with each change, following or not.
    connect(&editor_, &TranscriptEditor::changed, this, [this] { hex_->refresh(following()); });
    connect(hex_->view(), &HexView::switchRequested, this, [this] { setHexShown(false); });
    connect(hex_->view(), &HexView::findRequested, this, &TranscriptBox::openFind);
    connect(hex_->view(), &HexView::findAgainRequested, this,
            [this](bool forward) { findFromBar(forward, false); });

    // Typing in the bar searches forward from the current match; Next and Previous search on from
    // it.
    connect(findBar_, &FindBar::typed, this, [this] { findFromBar(true, true); });
    connect(findBar_, &FindBar::next, this, [this](bool forward) { findFromBar(forward, false); });
    connect(findBar_, &FindBar::closing, this, &TranscriptBox::closeFind);
    connect(&editor_, &TranscriptEditor::findEnded, this, &TranscriptBox::findEnded);
    connect(&editor_, &TranscriptEditor::findCancelled, this, [this] { findBar_->setStatus({}); });
    // done runs from 0 to 1; 0.427 shows as 42 %.
    connect(&editor_, &TranscriptEditor::findProgress, this, [this](double done) {
        findBar_->setStatus(tr("Searching\u2026 %1 %").arg(int(done * 100)));
    });
}

// The text being composed stays at the caret, wherever it goes.
void TranscriptBox::caretMoved() {
    // caretMoved: imOutdated_ defers telling the input method until paintEvent, once the caret has
    // settled.
    layout_.setPreedit(editor_.caretPosition(), preedit_, preeditCursor_);
    imOutdated_ = true;
    restartBlink();
    viewport()->update();
}

// The layout reports whether it moved; at the top or bottom nothing changes and nothing is
// repainted.
void TranscriptBox::scrollRows(int rows) {
    if (layout_.scrollRows(rows)) viewport()->update();
}

// ---- Painting ----

QList<QTextLayout::FormatRange> TranscriptBox::selectionFormats(const Piece& piece) const {
    // The selection is cut to this piece in model positions, then turned into layout positions,
    // which can differ where a preedit sits in the piece; a selection 10..50 over a piece 30..80
    // gives 30..50.
    const qsizetype from = qMax(editor_.selectionStart(), piece.start);
    const qsizetype to = qMin(editor_.selectionEnd(), piece.end);
    if (from >= to) return {};
    QTextLayout::FormatRange range;
    range.start = layout_.toLayout(piece, from);
    range.length = layout_.toLayout(piece, to) - range.start;
    range.format.setBackground(palette().brush(QPalette::Highlight));
    range.format.setForeground(palette().brush(QPalette::HighlightedText));
    QList<QTextLayout::FormatRange> formats{range};
    // A byte's box keeps its character's ink transparent when selected too (drawn after).
    for (const int at : byteBoxes(piece, layout_.layoutOf(piece))) {
        if (at < range.start || at >= range.start + range.length) continue;
        QTextLayout::FormatRange box;
        box.start = at;
        box.length = 1;
        box.format.setBackground(palette().brush(QPalette::Highlight));
        box.format.setForeground(QBrush(Qt::transparent));
        formats << box;
    }
    return formats;
}

// Where the layout of `piece` shows a byte's box: at its stand-in character, where the text has
// a byte that is no character or a byte order mark (not a real character of that look).
QList<int> TranscriptBox::byteBoxes(const Piece& piece, const QTextLayout& layout) const {
    // Scans the laid-out text for each occurrence of kByteBox and keeps those that a byte box
    // should cover.
    QList<int> found;
    const QString& text = layout.text();
    for (qsizetype at = text.indexOf(kByteBox); at >= 0; at = text.indexOf(kByteBox, at + 1)) {
        const qsizetype position = layout_.fromLayout(piece, int(at));
        // Mapping back and forth returns a different index only for layout text that is not model
        // text.
        if (layout_.toLayout(piece, position) != at) continue;  // inside the preedit
        const QChar c = model_.at(position);
        // Only a raw byte or a byte order mark gets a box; a real kByteBox character in the text
        // is drawn as text.
        if (isRawByte(c) || c.unicode() == 0xFEFF) found << int(at);
    }
    return found;
}

// Each byte that is no character, and a byte order mark, shows as a small box naming it, in the
// room its stand-in took; a real character of that look is left as it is.
void TranscriptBox::paintByteBoxes(QPainter& painter, const Piece& piece, const QTextLayout& layout,
                                   const QPointF& origin) const {
    // Nothing to draw leaves the painter untouched.
    const QList<int> boxes = byteBoxes(piece, layout);
    if (boxes.isEmpty()) return;
    // save and restore keep the small font and pens from leaking into the rows painted after this
    // one.
    painter.save();
    painter.setFont(byteBoxFont(font()));
    for (const int at : boxes) {
        const qsizetype position = layout_.fromLayout(piece, at);
        const QTextLine line = layout.lineForTextPosition(at);
        // The room the layout gave it: the label's width at least.
        const qreal x = line.cursorToX(at), right = line.cursorToX(at + 1);
        // Inset by 1.5 on each side; 20 pixels of room give a box 17 wide.
        const QRectF box(origin.x() + x + 1.5, origin.y() + line.y() + 1.5, right - x - 3,
                         line.height() - 3);
        // Half-open like the selection: a box at the selection's end is not selected.
        const bool selected =
            position >= editor_.selectionStart() && position < editor_.selectionEnd();
        const QColor ink = palette().color(selected ? QPalette::HighlightedText : QPalette::Text);
        QColor frame = ink;
        // The frame is the ink at 60% opacity, lighter than the label.
        frame.setAlphaF(0.6);
        painter.setPen(QPen(frame, 1));
        painter.drawRoundedRect(box, 2, 2);
        painter.setPen(ink);
        painter.drawText(box, Qt::AlignCenter, byteBoxLabel(model_.at(position)));
    }
    painter.restore();
}

// A selected line break shows as a space's width of highlight after the line.
void TranscriptBox::paintBreakSelection(QPainter& painter, const Piece& piece,
                                        const QTextLayout& layout, const QPointF& origin) const {
    // Only a piece that ends its line can show a break, and only if a next line exists: the last
    // line has no break.
    if (piece.end != model_.lineEnd(piece.line) || piece.line + 1 >= model_.lineCount()) return;
    // The break runs from the piece's end to the next line's start; the selection must reach both.
    if (editor_.selectionStart() > piece.end ||
        editor_.selectionEnd() < model_.lineStart(piece.line + 1))
        return;
    // The break sits after the end of the layout's last visual line.
    const QTextLine line = layout.lineAt(layout.lineCount() - 1);
    const qreal x = line.cursorToX(line.textStart() + line.textLength());
    const qreal width = QFontMetricsF(font()).horizontalAdvance(u' ');
    painter.fillRect(QRectF(origin.x() + x, origin.y() + line.y(), width, line.height()),
                     palette().brush(QPalette::Highlight));
}

// Each visible row paints its arrival time; a piece wrapped over several rows is drawn by its
// first visible row only, as one layout holds all its lines.
void TranscriptBox::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    // Rows above the first row on screen stay out of the top margin.
    const QRectF clip =
        QRectF(event->rect()) & QRectF(0, kMargin, viewport()->width(), viewport()->height());
    painter.setClipRect(clip);
    painter.setPen(palette().color(QPalette::Text));
    // caretOn_ is toggled by the blink timer; without focus no caret is drawn.
    const bool caretShown = hasFocus() && caretOn_;
    const qsizetype caret = editor_.caretPosition();
    // Pieces are compared by their start position.
    const qsizetype caretPiece = model_.pieceAt(caret).start;
    // first and drawn hold the starts of the first and latest pieces painted; -1 means none yet.
    qsizetype first = -1, drawn = -1;
    layout_.forEachVisibleRow(
        [&](const TranscriptLayout::Row& row, const QTextLine&, const QPointF& origin) {
            const Piece& piece = row.piece;
            if (arrivals_.shown())
                arrivals_.paint(painter, model_, piece, row.index, layout_.layoutOf(piece), origin,
                                kMargin);
            if (piece.start == drawn) return true;
            if (first < 0) first = piece.start;
            drawn = piece.start;
            const QTextLayout& layout = layout_.layoutOf(piece);
            layout.draw(&painter, origin, selectionFormats(piece), clip);
            paintBreakSelection(painter, piece, layout, origin);
            paintByteBoxes(painter, piece, layout, origin);
            if (caretShown && caretPiece == piece.start)
                layout.drawCursor(&painter, origin, layout_.cursorInLayout(piece, caret),
                                  TranscriptLayout::kCaretWidth);
            return true;
        });
    // Tells layout_ the range of pieces painted this time; both are -1 when no row was visible.
    layout_.prune(first, drawn);
    // The input method follows the caret once it is settled, not at every arrival.
    if (imOutdated_ && hasFocus()) {
        imOutdated_ = false;
        QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
    }
}

// The frame's size decides where the bars go and so how much the viewport keeps.
void TranscriptBox::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    placeBars();
}

// The viewport's size is what the rows are laid out for; a notice takes some of the frame.
bool TranscriptBox::viewportEvent(QEvent* event) {
    // The hex pane and the row layout follow the viewport, which also changes when placeBars sets
    // new margins.
    if (event->type() == QEvent::Resize) {
        hex_->place(viewport()->geometry());
        layout_.setSize(viewport()->size());
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// ---- Following ----

void TranscriptBox::followTo(qsizetype position) {
    // While held, arrivals leave the caret and selection where they are.
    if (following()) editor_.setSelStart(position);
}

void TranscriptBox::setFollowing(bool on) {
    // Asking for the current state does nothing, so the hold count is not reset.
    if (held_ == !on) return;
    held_ = !on;
    if (held_) {
        // The hold counts lines from here; tellHeld shows the difference.
        heldLines_ = model_.lineCount();
        tellHeld();
        placeBars();
        return;
    }
    holdBar_->hide();
    placeBars();
    // The caret goes to the end of the text only when following() agrees.
    if (following()) editor_.setSelStart(model_.length());
}

void TranscriptBox::tellHeld() {
    // Clamped at 0, as the text can be shorter than at the hold; held at 120 lines with 123 now
    // shows 3.
    const qsizetype lines = std::max<qsizetype>(0, model_.lineCount() - heldLines_);
    // An English locale groups digits the same whatever the system's, so 12345 reads 12,345.
    const QString count = QLocale(QLocale::English).toString(lines);
    holdBar_->tell(
        lines == 1 ? tr("Holding: 1 new line below") : tr("Holding: %1 new lines below").arg(count),
        tr("&Follow"));
}

// ---- Notices ----

void TranscriptBox::showNotice(const QString& text, const QString& action) {
    // The bar takes room from the viewport, so the caret is brought back into view once the rows
    // are laid out anew.
    notice_->tell(text, action);
    placeBars();
    layout_.revealLater(editor_.caretPosition());
}

void TranscriptBox::hideNotice() {
    notice_->hide();
    placeBars();
}

void TranscriptBox::showFootBar(const QString& text, const QString& action) {
    footBar_->tell(text, action);
    placeBars();
    layout_.revealLater(editor_.caretPosition());
}

void TranscriptBox::hideFootBar() {
    footBar_->hide();
    placeBars();
}

// Listed top to bottom, the reverse of the order in which placeBars stacks them.
QList<QWidget*> TranscriptBox::visibleBars() const {
    QList<QWidget*> bars;
    for (QWidget* bar : {static_cast<QWidget*>(notice_), static_cast<QWidget*>(holdBar_),
                         static_cast<QWidget*>(findBar_), static_cast<QWidget*>(footBar_)})
        if (bar->isVisible()) bars << bar;
    return bars;
}

// In the frame, below the viewport, the foot bar lowest and the find bar above it: the viewport
// leaves them its bottom.
void TranscriptBox::placeBars() {
    // Bars are stacked upward from the frame's bottom; a frame ending at 599 with a foot bar of 24
    // and a find bar of 30 puts them at 576 and 546, leaving a margin of 54.
    const QRect inside = contentsRect();
    int bottom = inside.bottom() + 1;
    for (QWidget* bar : {static_cast<QWidget*>(footBar_), static_cast<QWidget*>(findBar_),
                         static_cast<QWidget*>(holdBar_), static_cast<QWidget*>(notice_)}) {
        if (bar->isHidden()) continue;
        const int height = bar->sizeHint().height();
        bottom -= height;
        bar->setGeometry(inside.left(), bottom, inside.width(), height);
    }
    // setViewportMargins is called only when the height to leave free has changed.
    if (viewportMargins().bottom() != inside.bottom() + 1 - bottom)
        setViewportMargins(0, 0, 0, inside.bottom() + 1 - bottom);
}

// ---- Save ----

// The text is taken before the dialog opens: arrivals go on while it is open, and each moves
// the caret (and so ends a selection).
void TranscriptBox::saveAs(bool selectionOnly) {
    // Only one save runs at a time, and saving a selection needs one.
    if (saver_ || (selectionOnly && !editor_.hasSelection())) return;
    TextSnapshot text = snapshot(selectionOnly);
    const QString path =
        askSaveFileName(window(), selectionOnly ? tr("Save Selection As") : tr("Save As"));
    // An empty path saves nothing.
    if (!path.isEmpty()) save(std::move(text), path);
}

// Copies either the selection or the whole text, from 0 to the model's length.
TextSnapshot TranscriptBox::snapshot(bool selectionOnly) const {
    return selectionOnly ? model_.snapshot(editor_.selectionStart(), editor_.selectionEnd())
                         : model_.snapshot(0, model_.length());
}

TranscriptSaver* TranscriptBox::saveTo(const QString& path, bool selectionOnly) {
    return save(snapshot(selectionOnly), path);
}

// Returns nullptr while another save runs; otherwise the new saver, which deletes itself later
// once it finishes or is cancelled.
TranscriptSaver* TranscriptBox::save(TextSnapshot text, const QString& path) {
    if (saver_) return nullptr;
    auto* saver = new TranscriptSaver(std::move(text), path, this);
    saver_ = saver;
    // The QPointer turns null if the dialog is destroyed elsewhere, so each lambda checks it
    // before use.
    const QPointer<QProgressDialog> progress = new QProgressDialog(
        tr("Saving %1").arg(QDir::toNativeSeparators(path)), tr("Cancel"), 0, 1000, window());
    progress->setWindowModality(Qt::WindowModal);
    // The dialog appears only if the save takes more than a second.
    progress->setMinimumDuration(1000);
    // Reaching the maximum does not reset the dialog; it stays until it is deleted below.
    progress->setAutoReset(false);
    progress->setValue(0);
    connect(saver, &TranscriptSaver::progressed, progress, [progress](double done) {
        if (progress) progress->setValue(int(done * 1000));
    });
    connect(progress, &QProgressDialog::canceled, saver, &TranscriptSaver::cancel);
    // saver_ is cleared at once so a new save can start; deleteLater lets the saver finish
    // emitting its signal first.
    connect(saver, &TranscriptSaver::cancelled, this, [this, saver, progress] {
        saver_ = nullptr;
        if (progress) progress->deleteLater();
        saver->deleteLater();
    });
    connect(
        saver, &TranscriptSaver::finished, this,
        [this, saver, progress, path](bool saved, const QString& error) {
            saver_ = nullptr;
            if (progress) progress->deleteLater();
            saver->deleteLater();
            // A failure warns; a save that succeeded with an error text informs, showing both.
            if (!saved || !error.isEmpty()) {
                auto* message = new QMessageBox(
                    saved ? QMessageBox::Information : QMessageBox::Warning, tr("Save As"),
                    saved ? tr("Saved %1. %2").arg(QDir::toNativeSeparators(path), error)
                          : tr("Could not save %1: %2").arg(QDir::toNativeSeparators(path), error),
                    QMessageBox::Ok, window());
                message->setAttribute(Qt::WA_DeleteOnClose);
                message->open();
            }
            // Emitted on every finish, with or without a message; a cancelled save emits nothing.
            emit saveEnded(saved, error);
        });
    // Started only after every connection is made, so no signal is missed.
    saver->start();
    return saver;
}

// ---- Find ----

void TranscriptBox::openFind() {
    // The bar takes room from the viewport, so the caret is revealed once the rows are laid out
    // anew.
    findBar_->open();
    placeBars();
    layout_.revealLater(editor_.caretPosition());
}

// Following resumes with the bar closed (unless the user holds); the next arrival moves the caret.
void TranscriptBox::closeFind() {
    // Any search under way is cancelled, and focus goes back from the bar to the box.
    editor_.cancelFind();
    findBar_->hide();
    placeBars();
    setFocus(Qt::OtherFocusReason);
}

void TranscriptBox::findFromBar(bool forward, bool incremental) {
    // An empty needle ends any search and clears the status.
    const QString needle = findBar_->needle();
    if (needle.isEmpty()) {
        editor_.cancelFind();
        findBar_->setStatus({});
        return;
    }
    // The hex pane searches synchronously and returns its status; !found is passed as setStatus's
    // second argument, as findEnded does for a failure.
    if (hex_->shown()) {
        bool found = false;
        const QString status = hex_->find(needle, forward, incremental, &found);
        findBar_->setStatus(status, !found);
        return;
    }
    // The text search runs in editor_; results come back through findEnded and progress through
    // findProgress.
    editor_.find(needle, findBar_->matchCase(), forward, incremental);
}

// Reached after each search editor_ runs.
void TranscriptBox::findEnded(TranscriptEditor::FindResult result) {
    if (!result.found) {
        findBar_->setStatus(tr("Not found"), true);
        // What an earlier, shorter needle matched is no match of this one.
        if (!findBar_->isHidden()) editor_.setSelStart(editor_.selectionStart());
    } else
        findBar_->setStatus(result.wrapped ? tr("Wrapped around") : QString());
}

void TranscriptBox::changeEvent(QEvent* event) {
    // A new font changes both the row layout and the width of the arrival-time column.
    if (event->type() == QEvent::FontChange) {
        layout_.setFont(font());
        layout_.setIndent(arrivals_.width(font(), viewport()));
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

// ---- The caret ----

void TranscriptBox::restartBlink() {
    // The caret shows at once; a flash time of 1000 ms toggles it every 500 ms, and a flash time
    // of 0 stops blinking with the caret left on.
    caretOn_ = true;
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && flash > 0)
        blink_.start(flash / 2, this);
    else
        blink_.stop();
}

void TranscriptBox::updateCaret() {
    // Only the caret's rectangle, one pixel wider on each side, is repainted; an empty rectangle
    // repaints nothing.
    const QRect caret = layout_.caretRect(editor_.caretPosition());
    if (!caret.isEmpty()) viewport()->update(caret.adjusted(-1, 0, 1, 0));
}

// imOutdated_ makes the next paint tell the input method where the caret is.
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
    pressed_ = false;  // a release that went elsewhere (a dialog, a menu) ends the drag here
    viewport()->update();
    QAbstractScrollArea::focusOutEvent(event);
}

void TranscriptBox::timerEvent(QTimerEvent* event) {
    // The blink and drag-scroll timers are told apart by their ids.
    if (event->timerId() == blink_.timerId()) {
        caretOn_ = !caretOn_;
        updateCaret();
    } else if (event->timerId() == dragScroll_.timerId()) {
        // Above the box scrolls up, below scrolls down; the selection is then extended to the rows
        // now under the pointer.
        scrollRows(dragPoint_.y() < 0 ? -1 : 1);
        extendDrag();
    } else {
        QAbstractScrollArea::timerEvent(event);
    }
}

// ---- Mouse, wheel, menu ----

void TranscriptBox::mousePressEvent(QMouseEvent* event) {
    // A drag under way is not moved under the pointer: following waits for the release.
    if (event->button() == Qt::LeftButton) pressed_ = true;
    // The position is computed only for a button that uses it.
    const QPoint at = event->position().toPoint();
    const auto to = [&] { return layout_.positionAt(at, editor_.caretPosition()); };
    if (event->button() == Qt::LeftButton) {
        const qsizetype position = to();
        const bool extend = event->modifiers() & Qt::ShiftModifier;
        // Shift keeps the anchor and extends to the click; without Shift anchor and caret both go
        // to the click, selecting nothing.
        editor_.select(extend ? editor_.anchorPosition() : position, position);
        dragging_ = true;
        dragPoint_ = at;
    } else if (event->button() == Qt::MiddleButton &&
               QGuiApplication::clipboard()->supportsSelection()) {
        // X11: the middle button pastes the selection clipboard where it is clicked.
        const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Selection);
        // The caret moves to the click even when there is nothing to paste.
        editor_.setSelStart(to());
        if (!pasted.isEmpty()) editor_.insert(pasted);
    } else {
        // Other buttons are ignored so the event can go on to the parent.
        event->ignore();
        return;
    }
    event->accept();
}

// The anchor stays; the caret goes to the drag point, which may lie outside the viewport.
void TranscriptBox::extendDrag() {
    editor_.select(editor_.anchorPosition(),
                   layout_.positionAt(dragPoint_, editor_.caretPosition()));
}

void TranscriptBox::mouseMoveEvent(QMouseEvent* event) {
    // Moves without a drag or without the left button held do nothing.
    if (!dragging_ || !(event->buttons() & Qt::LeftButton)) return;
    dragPoint_ = event->position().toPoint();
    extendDrag();
    // Only the vertical position counts; a pointer off to the side does not scroll.
    const bool outside = dragPoint_.y() < 0 || dragPoint_.y() >= viewport()->height();
    if (!outside)
        dragScroll_.stop();
    else if (!dragScroll_.isActive())
        dragScroll_.start(kDragScrollMs, this);
}

void TranscriptBox::mouseReleaseEvent(QMouseEvent* event) {
    // Other buttons' releases leave a drag going.
    if (event->button() != Qt::LeftButton) return;
    pressed_ = false;
    dragScroll_.stop();
    // Only a drag that left a selection fills the selection clipboard; a plain click selects
    // nothing.
    if (dragging_ && editor_.hasSelection()) toSelectionClipboard(editor_.selectedText());
    dragging_ = false;
}

void TranscriptBox::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    // The word under the pointer is selected and, when that gives a selection, put on the
    // selection clipboard.
    editor_.selectWordAt(layout_.positionAt(event->position().toPoint(), editor_.caretPosition()));
    if (editor_.hasSelection()) toSelectionClipboard(editor_.selectedText());
}

// A notch turns three rows (the platform's setting); a touchpad's pixels turn rows as they add up.
void TranscriptBox::wheelEvent(QWheelEvent* event) {
    // Positive deltas mean scrolling up, so the rows counted here are negated for scrollRows.
    int rows = 0;
    if (!event->pixelDelta().isNull()) {
        // At least 1, so the division below never divides by zero.
        const int rowPixels = qMax(1, qRound(QFontMetricsF(font()).lineSpacing()));
        wheelPixels_ += event->pixelDelta().y();
        // The remainder carries over: with rows of 17 pixels, 40 pixels give 2 rows and keep 6.
        rows = wheelPixels_ / rowPixels;
        wheelPixels_ -= rows * rowPixels;
    } else {
        // A notch is 120 units of angle; at 3 lines a notch, 120 gives 3 rows, and 60 gives 1 row
        // and keeps 20.
        const int lines = qMax(1, QApplication::wheelScrollLines());
        wheelAngle_ += event->angleDelta().y();
        rows = wheelAngle_ * lines / 120;
        wheelAngle_ -= rows * 120 / lines;
    }
    if (rows != 0) scrollRows(-rows);
    event->accept();
}

// Built afresh for each opening, so every action's state matches the moment; the caller owns the
// menu.
QMenu* TranscriptBox::createContextMenu() {
    auto* menu = new QMenu(this);
    // The shortcut is only shown beside the action's text; keyPressEvent handles the keys
    // themselves.
    const auto add = [&](const QString& text, QKeySequence::StandardKey key, bool enabled,
                         auto slot) {
        QAction* action = menu->addAction(text);
        action->setShortcut(QKeySequence(key));
        action->setShortcutContext(Qt::WidgetShortcut);
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, slot);
    };
    TranscriptEditor& e = editor_;
    // The hex view is read-only: it copies and selects its bytes, and edits nothing.
    HexView* h = hex_->shown() ? hex_->view() : nullptr;
    // What counts as selected depends on which view is shown.
    const bool selected = h ? h->selectionEnd() > h->selectionStart() : e.hasSelection();
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    add(tr("Cu&t"), QKeySequence::Cut, selected && !h, [&e] { e.cut(); });
    add(tr("&Copy"), QKeySequence::Copy, selected, [&e, h] { h ? h->copy() : e.copy(); });
    add(tr("&Paste"), QKeySequence::Paste, clip && clip->hasText() && !h, [&e] { e.paste(); });
    // Deleting replaces the selection with nothing.
    add(tr("Delete"), QKeySequence::Delete, selected && !h, [&e] { e.insert({}); });
    menu->addSeparator();
    // Select All needs some text.
    add(tr("Select All"), QKeySequence::SelectAll, model_.length() > 0,
        [&e, h] { h ? h->selectAll() : e.selectAll(); });
    menu->addSeparator();
    add(tr("Find\u2026"), QKeySequence::Find, true, [this] { openFind(); });
    // Saving is disabled while a save runs, as save would refuse it.
    add(tr("Save As\u2026"), QKeySequence::Save, !saver_, [this] { saveAs(false); });
    QAction* selection = menu->addAction(tr("Save Selection As\u2026"));
    selection->setObjectName(QStringLiteral("saveSelectionAs"));  // others add after it
    selection->setEnabled(!saver_ && e.hasSelection() && !h);
    connect(selection, &QAction::triggered, this, [this] { saveAs(true); });
    menu->addSeparator();
    QMenu* encodingMenu = menu->addMenu(tr("&Encoding"));
    // The group makes the encodings exclusive; the model's own encoding object is the one checked.
    auto* group = new QActionGroup(encodingMenu);
    for (const Encoding* encoding : encodings()) {
        QAction* action = encodingMenu->addAction(encoding->menuText());
        action->setCheckable(true);
        action->setChecked(encoding == &model_.encoding());
        group->addAction(action);
        // setEncoding ignores the encoding already in use.
        connect(action, &QAction::triggered, this, [this, encoding] { setEncoding(*encoding); });
    }
    QAction* follow = menu->addAction(tr("&Follow New Data"));
    follow->setCheckable(true);
    // Checked while not held; toggling it holds or follows.
    follow->setChecked(!held_);
    follow->setShortcut(QKeySequence(Qt::Key_ScrollLock));  // shown; keyPressEvent does it
    connect(follow, &QAction::toggled, this, [this](bool on) { setFollowing(on); });
    QAction* hex = menu->addAction(tr("Show as &Hex"));
    hex->setCheckable(true);
    hex->setChecked(hex_->shown());
    hex->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    hex->setShortcutContext(Qt::WidgetShortcut);  // shown; the keys do it
    connect(hex, &QAction::toggled, this, [this](bool on) { setHexShown(on); });
    QAction* times = menu->addAction(tr("Show Arrival Ti&mes"));
    times->setCheckable(true);
    times->setChecked(arrivals_.shown());
    connect(times, &QAction::toggled, this, [this](bool on) { showArrivalTimes(on); });
    // Listeners can add their own actions before the menu is shown.
    emit menuCreated(menu);
    return menu;
}

// The focus stays where it was: in the view shown when it was in the view hidden, in the find bar
// when there.
void TranscriptBox::setHexShown(bool on) {
    // Showing what is already shown does nothing.
    if (on == hex_->shown()) return;
    editor_.cancelFind();
    const bool focused = hasFocus();  // through the proxy, the hex view's focus too
    hex_->place(viewport()->geometry());
    // The proxy is cleared first so setFocus lands on the box itself and not on the hex view.
    setFocusProxy(nullptr);
    if (!on && focused) setFocus(Qt::OtherFocusReason);  // before the view it was in hides
    hex_->setShown(on);
    findBar_->matchCaseBox()->setVisible(!on);  // bytes have no case
    if (on) {
        setFocusProxy(hex_->view());
        if (focused) hex_->view()->setFocus(Qt::OtherFocusReason);
    } else {
        // Back in the text view, the caret is brought into view.
        layout_.revealLater(editor_.caretPosition());
    }
    viewport()->update();
}

// The arrival-time column changes the rows' indent and so their wrapping; the caret is revealed
// once they are laid out anew.
void TranscriptBox::showArrivalTimes(bool on) {
    arrivals_.setShown(on);
    layout_.setIndent(arrivals_.width(font(), viewport()));
    layout_.revealLater(editor_.caretPosition());
    viewport()->update();
}

// Encodings are compared as objects; the same one changes nothing and emits nothing.
void TranscriptBox::setEncoding(const Encoding& encoding) {
    if (&encoding == &model_.encoding()) return;
    editor_.setEncoding(encoding);
    viewport()->update();
    emit encodingChanged(encoding);
}

void TranscriptBox::contextMenuEvent(QContextMenuEvent* event) {
    // From the mouse, the menu opens at the pointer; from the keyboard, at the caret of the view
    // shown.
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard && hex_->shown()) {
        HexView* h = hex_->view();
        // The caret can sit one past the last byte; it is moved back onto the last byte's pair.
        const QRect caret = h->pairRect(std::min(h->caret(), h->bytes().size() - 1));
        at = h->mapToGlobal(caret.isEmpty() ? QPoint(kMargin, kMargin) : caret.bottomLeft());
    } else if (event->reason() == QContextMenuEvent::Keyboard) {
        const QRect caret = layout_.caretRect(editor_.caretPosition());
        // A caret off screen gives an empty rectangle, and the menu opens at the top-left margin.
        at = viewport()->mapToGlobal(caret.isEmpty() ? QPoint(kMargin, kMargin)
                                                     : caret.bottomLeft());
    }
    QMenu* menu = createContextMenu();
    // The menu deletes itself once closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(at);
}

// ---- Keys ----

void TranscriptBox::keyPressEvent(QKeyEvent* event) {
    // Qt takes no shortcut on Scroll Lock; the window passes it here from its other boxes.
    if (isHexKey(event))
        setHexShown(!hex_->shown());  // from the find bar too
    else if (event->key() == Qt::Key_ScrollLock)
        setFollowing(held_);
    else if (event->matches(QKeySequence::Find))
        openFind();
    else if (event->matches(QKeySequence::Save))
        saveAs(false);
    else if (event->matches(QKeySequence::FindNext) || event->matches(QKeySequence::FindPrevious))
        editor_.findAgain(event->matches(QKeySequence::FindNext));
    else if (event->key() == Qt::Key_Escape && editor_.finding())
        editor_.cancelFind();
    else if (const auto motion = motionFor(event))
        editor_.move(motion->first, motion->second);
    else if (const auto command = commandFor(event))
        editor_.run(*command);
    else if (isTyped(event))
        editor_.insert(event->text());
    else
        return event->ignore();
    // Every branch above handled the key; only the last one returns with the event ignored, so it
    // goes on to the parent.
    event->accept();
}

// Accepting a ShortcutOverride makes Qt deliver the key as a key press here instead of triggering
// the window's shortcut.
bool TranscriptBox::event(QEvent* event) {
    // The box's own keys win over shortcuts of the window; Alt+letter stays a mnemonic.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Plain means no modifier but Shift, so Alt+letter is not taken as typing and reaches its
        // mnemonic.
        const bool plain = !(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
        const bool finding = isHexKey(key) || key->matches(QKeySequence::Find) ||
                             key->matches(QKeySequence::Save) ||
                             key->matches(QKeySequence::FindNext) ||
                             key->matches(QKeySequence::FindPrevious);
        if (finding || motionFor(key) || commandFor(key) || (plain && isTyped(key))) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

// ---- Input methods ----

void TranscriptBox::inputMethodEvent(QInputMethodEvent* event) {
    // hadPreedit lets a preedit that is cleared still repaint.
    const bool hadPreedit = !preedit_.isEmpty();
    // A commit with no replacement range replaces the selection.
    if (!event->commitString().isEmpty() || event->replacementLength() > 0) {
        qsizetype from = editor_.selectionStart();
        qsizetype to = editor_.selectionEnd();
        if (event->replacementLength() > 0) {
            // The replacement range is relative to the caret: caret 100, start -3 and length 3
            // replace 97..100.
            from = editor_.caretPosition() + event->replacementStart();
            to = from + event->replacementLength();
        }
        editor_.replace(from, to, event->commitString());
    }
    preedit_ = event->preeditString();
    // The preedit cursor sits at the end unless a Cursor attribute places it.
    preeditCursor_ = int(preedit_.size());
    for (const QInputMethodEvent::Attribute& attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor) preeditCursor_ = attribute.start;
    // With no preedit before or after, nothing is relaid here; the edits repaint through editor_'s
    // signals.
    if (hadPreedit || !preedit_.isEmpty()) {
        layout_.setPreedit(editor_.caretPosition(), preedit_, preeditCursor_);
        layout_.revealLater(editor_.caretPosition());
        viewport()->update();
    }
    event->accept();
}

// What the input method learns is bounded by the caret's piece; NULs go as their stand-ins, as
// the method may sit on the other side of D-Bus.
QVariant TranscriptBox::inputMethodQuery(Qt::InputMethodQuery query) const {
    // Positions and text given to the input method are relative to the piece that holds the caret.
    const qsizetype caret = editor_.caretPosition();
    const Piece piece = model_.pieceAt(caret);
    switch (query) {
        case Qt::ImEnabled:
            return true;
        case Qt::ImCursorRectangle:
            // caretRect is in viewport coordinates; the viewport's position turns it into the
            // box's.
            return layout_.caretRect(caret).translated(viewport()->pos());
        case Qt::ImFont:
            return font();
        case Qt::ImHints:
            return int(inputMethodHints());
        case Qt::ImCursorPosition:
            // A caret at 1050 in a piece starting at 1000 reports 50.
            return int(caret - piece.start);
        case Qt::ImAnchorPosition:
            // The anchor is clamped into the piece, so a selection begun in an earlier piece
            // reports 0.
            return int(qBound(piece.start, editor_.anchorPosition(), piece.end) - piece.start);
        case Qt::ImSurroundingText:
            return withoutNul(model_.copy(piece.start, piece.end));
        case Qt::ImTextBeforeCursor:
            return withoutNul(model_.copy(piece.start, caret));
        case Qt::ImTextAfterCursor:
            return withoutNul(model_.copy(caret, piece.end));
        case Qt::ImCurrentSelection: {
            const qsizetype from = editor_.selectionStart();
            // At most kPiece characters of the selection, from its start, are sent.
            const qsizetype to = qMin(editor_.selectionEnd(), from + TranscriptModel::kPiece);
            return withoutNul(model_.copy(from, to));
        }
        default:
            // Other queries get the scroll area's answer.
            return QAbstractScrollArea::inputMethodQuery(query);
    }
}

}  // namespace tolvik
