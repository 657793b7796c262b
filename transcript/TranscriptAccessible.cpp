/*
 * Exposes the transcript box to assistive technology. A factory, installed once, gives the box's
 * class a TranscriptAccessible, which answers text, boundary, selection, caret and geometry
 * queries by turning Qt's int offsets into model positions through base(). A TranscriptAnnouncer,
 * made at most once per box as its direct child, follows the editor's signals and turns each
 * change into an accessibility event for a set listener or for Qt. The accessible takes base()
 * from the announcer, so offsets in queries and in events agree. The announcer's replaced needs
 * aboutToReplace to have run first for the same change, since it reads the text kept there.
 */
#include "transcript/TranscriptAccessible.h"

#include <QAccessible>
#include <climits>

#include "transcript/TranscriptBox.h"

namespace tolvik {
namespace {

QAccessibleInterface* create(const QString& key, QObject* object) {
    // Qt passes the class name of the object it asks about; any other class gets nullptr here, so
    // other factories or Qt's own interfaces answer for it.
    if (key == QLatin1String("tolvik::TranscriptBox"))
        return new TranscriptAccessible(static_cast<TranscriptBox*>(object));
    return nullptr;
}

// Qt's boundary rules (grapheme, word, sentence, line) run over a text of their own: a stretch
// of the transcript around the offset asked about. Only text() and characterCount() are asked.
class Stretch final : public QAccessibleTextInterface {
public:
    explicit Stretch(QString text) : text_(std::move(text)) {}
    QString text(int start, int end) const override { return text_.mid(start, end - start); }
    int characterCount() const override { return int(text_.size()); }
    int cursorPosition() const override { return 0; }
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    void setCursorPosition(int) override {}
    QRect characterRect(int) const override { return {}; }
    int offsetAtPoint(const QPoint&) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int*, int*) const override { return {}; }

private:
    QString text_;
};

// Only direct children are looked at, so an announcer that belongs to some nested widget is never
// taken for the box's own.
TranscriptAnnouncer* announcerOf(const TranscriptBox* box) {
    return box->findChild<TranscriptAnnouncer*>(QString(), Qt::FindDirectChildrenOnly);
}

}  // namespace

TranscriptAnnouncer* makeAccessible(TranscriptBox* box) {
    // The static's initializer runs once per process, so the factory is installed once however
    // many boxes are made accessible; the comma expression just gives the static a value.
    static const bool installed = (QAccessible::installFactory(create), true);
    Q_UNUSED(installed);
    // A second call for the same box returns the announcer it already has rather than making
    // another, which would send every event twice.
    if (TranscriptAnnouncer* existing = announcerOf(box)) return existing;
    return new TranscriptAnnouncer(box);
}

TranscriptAccessible::TranscriptAccessible(TranscriptBox* box)
    : QAccessibleWidget(box, QAccessible::EditableText) {}

TranscriptBox* TranscriptAccessible::box() const { return static_cast<TranscriptBox*>(widget()); }

void* TranscriptAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    if (type == QAccessible::EditableTextInterface)
        return static_cast<QAccessibleEditableTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QAccessible::State TranscriptAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.multiLine = true;
    state.editable = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

// The bars come and go, so the list is read again on each call, and child() and indexOfChild()
// index that same list.
int TranscriptAccessible::childCount() const { return int(box()->visibleBars().size()); }

QAccessibleInterface* TranscriptAccessible::child(int index) const {
    const QList<QWidget*> bars = box()->visibleBars();
    return index >= 0 && index < bars.size() ? QAccessible::queryAccessibleInterface(bars[index])
                                             : nullptr;
}

int TranscriptAccessible::indexOfChild(const QAccessibleInterface* child) const {
    // A null child, or one whose object is no widget, is in no list and gives -1.
    return child ? int(box()->visibleBars().indexOf(qobject_cast<QWidget*>(child->object()))) : -1;
}

QAccessibleInterface* TranscriptAccessible::childAt(int x, int y) const {
    // The bars are tried in order and the first whose rectangle holds the point wins.
    for (int i = 0; i < childCount(); ++i)
        if (QAccessibleInterface* bar = child(i); bar && bar->rect().contains(x, y)) return bar;
    return nullptr;
}

qsizetype TranscriptAccessible::base() const {
    const TranscriptAnnouncer* announcer = announcerOf(box());
    // Without an announcer the offsets cover the last INT_MAX characters: with 3,000,000,000
    // characters, base is 3,000,000,000 − 2,147,483,647 = 852,516,353.
    return announcer ? announcer->base() : qMax<qsizetype>(0, box()->model().length() - INT_MAX);
}

qsizetype TranscriptAccessible::positionOf(int offset) const {
    // An offset outside [0, characterCount()] is clamped: -5 gives base, and one past the end
    // gives the end of the text.
    return base() + qBound(0, offset, characterCount());
}

// This fits an int only while the window is at most INT_MAX characters.
int TranscriptAccessible::characterCount() const { return int(box()->model().length() - base()); }

QString TranscriptAccessible::text(int startOffset, int endOffset) const {
    const int count = characterCount();
    // A negative end (as -1) or one past the end means the end of the text; the start is then
    // clamped into [0, end], so the length is never negative.
    if (endOffset < 0 || endOffset > count) endOffset = count;
    startOffset = qBound(0, startOffset, endOffset);
    const qsizetype from = positionOf(startOffset);
    // However much is asked for, at most kAccessibleTextLimit (1,048,576) characters from the
    // start are copied.
    const qsizetype length = qMin<qsizetype>(endOffset - startOffset, kAccessibleTextLimit);
    return withoutNul(box()->model().copy(from, from + length));
}

// The unit of `type` before, at or after `offset`, found in the pieces around it: the one
// before, its own and the one after (line breaks between them included, a lone CR shown as the
// LF Qt's line rule looks for).
QString TranscriptAccessible::around(Side side, int offset, QAccessible::TextBoundaryType type,
                                     int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = -1;
    if (offset == -2) offset = cursorPosition();  // AT-SPI's "at the caret"
    // -1 stands for the end of the text.
    if (offset == -1) offset = characterCount();
    // Any other offset out of range gives an empty text with both offsets left at -1.
    if (offset < 0 || offset > characterCount()) return {};
    if (type == QAccessible::NoBoundary) {
        *startOffset = 0;
        *endOffset = characterCount();
        return text(0, characterCount());
    }
    const TranscriptModel& model = box()->model();
    const qsizetype base = this->base();
    const qsizetype position = positionOf(offset);
    // The stretch runs from the start of the piece before the offset's own to the end of the piece
    // after it, so the boundary on either side of the offset is found within it.
    TranscriptModel::Piece first = model.pieceAt(position);
    TranscriptModel::Piece last = first;
    model.previousPiece(first);
    model.nextPiece(last);
    // The stretch never starts before base, so every offset in it maps to an offset of 0 or more.
    const qsizetype from = qMax(first.start, base);
    QString stretch = withoutNul(model.copy(from, last.end));
    // A lone CR becomes one LF, the same length, so stretch offsets still line up with the model;
    // a CR before an LF is kept.
    for (qsizetype i = 0; i < stretch.size(); ++i)
        if (stretch[i] == u'\r' && (i + 1 == stretch.size() || stretch[i + 1] != u'\n'))
            stretch[i] = u'\n';
    const Stretch helper(std::move(stretch));
    // With base 100, the stretch starting at 100 and position 130, the helper is asked about
    // offset 30.
    const int at = int(position - from);
    QString found;
    if (side == Side::Before)
        found = helper.textBeforeOffset(at, type, startOffset, endOffset);
    else if (side == Side::At)
        found = helper.textAtOffset(at, type, startOffset, endOffset);
    else
        found = helper.textAfterOffset(at, type, startOffset, endOffset);
    // The helper's offsets count from the stretch start and are moved to count from base: a
    // stretch starting at 250 with base 100 shifts them by 150; -1, for none found, stays -1.
    const int shift = int(from - base);
    if (*startOffset >= 0) *startOffset += shift;
    if (*endOffset >= 0) *endOffset += shift;
    return found;
}

QString TranscriptAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType type,
                                               int* startOffset, int* endOffset) const {
    return around(Side::Before, offset, type, startOffset, endOffset);
}

QString TranscriptAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType type,
                                              int* startOffset, int* endOffset) const {
    return around(Side::After, offset, type, startOffset, endOffset);
}

QString TranscriptAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType type,
                                           int* startOffset, int* endOffset) const {
    return around(Side::At, offset, type, startOffset, endOffset);
}

void TranscriptAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    const TranscriptEditor& editor = box()->editor();
    // There is at most one selection, index 0; anything else reports 0 and 0.
    if (selectionIndex != 0 || !editor.hasSelection()) return;
    // A selection end that has left the window is reported as offset 0.
    const qsizetype base = this->base();
    *startOffset = int(qMax(editor.selectionStart(), base) - base);
    *endOffset = int(qMax(editor.selectionEnd(), base) - base);
}

int TranscriptAccessible::selectionCount() const { return box()->editor().hasSelection() ? 1 : 0; }

void TranscriptAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TranscriptAccessible::removeSelection(int selectionIndex) {
    // Removing the only selection sets the selection start to the caret position.
    if (selectionIndex == 0) box()->editor().setSelStart(box()->editor().caretPosition());
}

void TranscriptAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    // Only index 0 exists; other indices are ignored, and both offsets are clamped through
    // positionOf().
    if (selectionIndex == 0) box()->editor().select(positionOf(startOffset), positionOf(endOffset));
}

int TranscriptAccessible::cursorPosition() const {
    // A caret that has left the window is reported at offset 0.
    return int(qMax<qsizetype>(0, box()->editor().caretPosition() - base()));
}

void TranscriptAccessible::setCursorPosition(int position) {
    box()->editor().setSelStart(positionOf(position));
}

QRect TranscriptAccessible::characterRect(int offset) const {
    // Only offsets of existing characters, 0 to characterCount() − 1, have a rectangle.
    if (offset < 0 || offset >= characterCount()) return {};
    const QRect local = box()->layout().characterRect(positionOf(offset));
    // An empty rectangle from the layout is returned empty, not mapped to the screen.
    if (local.isEmpty()) return {};
    // The layout's rectangle is in viewport coordinates; only its corner is mapped, the size is
    // kept.
    return QRect(box()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int TranscriptAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = box()->viewport()->mapFromGlobal(point);
    // Points outside the viewport give -1 without asking the layout.
    if (!box()->viewport()->rect().contains(local)) return -1;
    const TranscriptBox* b = box();
    const qsizetype position = b->layout().positionAt(local, b->editor().caretPosition()) - base();
    // A position before base has left the window and gives -1.
    return position < 0 ? -1 : int(position);
}

void TranscriptAccessible::scrollToSubstring(int startIndex, int) {
    // Only the start is brought into view; the end offset is not used.
    box()->layout().ensureVisible(positionOf(startIndex));
    box()->viewport()->update();
}

// Plain text: no attributes, over the whole text.
QString TranscriptAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void TranscriptAccessible::deleteText(int startOffset, int endOffset) {
    // Deleting, inserting and replacing all go through the editor's replace with clamped
    // positions; an insert is the replace of an empty range.
    box()->editor().replace(positionOf(startOffset), positionOf(endOffset), {});
}

void TranscriptAccessible::insertText(int offset, const QString& text) {
    box()->editor().replace(positionOf(offset), positionOf(offset), text);
}

void TranscriptAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    box()->editor().replace(positionOf(startOffset), positionOf(endOffset), text);
}

// ---- Events ----

TranscriptAnnouncer::TranscriptAnnouncer(TranscriptBox* box) : QObject(box), box_(box) {
    const TranscriptEditor* editor = &box->editor();
    // replaced() reads what aboutToReplace() kept, so the two must come for the same change in
    // that order.
    connect(editor, &TranscriptEditor::aboutToReplace, this, &TranscriptAnnouncer::aboutToReplace);
    connect(editor, &TranscriptEditor::replaced, this, &TranscriptAnnouncer::replaced);
    connect(editor, &TranscriptEditor::appended, this, &TranscriptAnnouncer::appended);
    connect(editor, &TranscriptEditor::caretMoved, this, &TranscriptAnnouncer::caretMoved);
}

qsizetype TranscriptAnnouncer::base() const {
    // With a window of 1,000 and 1,500 characters, base is 500; below the window it is 0.
    return qMax<qsizetype>(0, box_->model().length() - window_);
}

bool TranscriptAnnouncer::listens() const { return listener_ || QAccessible::isActive(); }

void TranscriptAnnouncer::send(QAccessibleEvent&& event) const {
    // While a listener is set, events go to it alone and never to Qt.
    if (listener_)
        listener_(&event);
    else
        QAccessible::updateAccessibility(&event);
}

void TranscriptAnnouncer::aboutToReplace(qsizetype from, qsizetype to) {
    // Copied only while someone listens and only up to the limit; a longer removal is empty here,
    // and replaced() sends VisibleDataChanged for it.
    removed_ =
        listens() && to - from <= kAccessibleTextLimit ? box_->model().copy(from, to) : QString();
}

void TranscriptAnnouncer::appended(qsizetype oldLength) {
    if (!listens()) return;
    const TranscriptModel& model = box_->model();
    const qsizetype length = model.length();
    // With window 10, old length 8 and new length 15: oldBase 0, base 5, so characters 0–4 leave
    // as a removal at offset 0, then 8–14 come in at offset 8 − 5 = 3.
    const qsizetype oldBase = qMax<qsizetype>(0, oldLength - window_);
    const qsizetype base = this->base();
    const qsizetype left = qMin(base, oldLength);  // what leaves the window of the old text
    if (left > oldBase)
        send(QAccessibleTextRemoveEvent(box_, 0, withoutNul(model.copy(oldBase, left))));
    // When the append alone passes the window (old 8, new 30, window 10), all 8 old characters
    // leave and characters 20–29 come in at offset 0.
    const qsizetype from = qMax(oldLength, base);
    if (length > from)
        send(QAccessibleTextInsertEvent(box_, int(from - base),
                                        withoutNul(model.copy(from, length))));
}

void TranscriptAnnouncer::replaced(qsizetype position, qsizetype removed, qsizetype inserted) {
    // The kept copy is taken out before the listens() check, so it never stays behind for a later
    // change.
    const QString gone = std::exchange(removed_, QString());
    if (!listens()) return;
    const TranscriptModel& model = box_->model();
    // After removing 5 and inserting 20 the model holds 120 characters, so it held 120 − 20 + 5 =
    // 105 before.
    const qsizetype oldLength = model.length() - inserted + removed;
    if (removed > kAccessibleTextLimit || inserted > kAccessibleTextLimit || oldLength > window_ ||
        model.length() > window_) {
        send(QAccessibleEvent(box_, QAccessible::VisibleDataChanged));
        return;
    }
    // Both lengths are within the window, so base was 0 before and after, and the position is the
    // offset.
    const int at = int(position);
    const QString added = withoutNul(model.copy(position, position + inserted));
    // A change that removed and inserted nothing sends no event.
    if (removed == 0 && inserted > 0)
        send(QAccessibleTextInsertEvent(box_, at, added));
    else if (removed > 0 && inserted == 0)
        send(QAccessibleTextRemoveEvent(box_, at, withoutNul(gone)));
    else if (removed > 0)
        send(QAccessibleTextUpdateEvent(box_, at, withoutNul(gone), added));
}

void TranscriptAnnouncer::caretMoved(bool selectionChanged) {
    if (!listens()) return;
    const TranscriptEditor& editor = box_->editor();
    const qsizetype base = this->base();
    const auto offset = [base](qsizetype position) {
        return int(qMax<qsizetype>(0, position - base));
    };
    // The selection event goes first, carrying the caret too; the cursor event is sent on every
    // caret move.
    if (selectionChanged) {
        QAccessibleTextSelectionEvent event(box_, offset(editor.selectionStart()),
                                            offset(editor.selectionEnd()));
        event.setCursorPosition(offset(editor.caretPosition()));
        send(std::move(event));
    }
    send(QAccessibleTextCursorEvent(box_, offset(editor.caretPosition())));
}

}  // namespace tolvik
