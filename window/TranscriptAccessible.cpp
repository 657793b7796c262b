/*
 * Presents a TranscriptBox to assistive technology as an editable text whose offsets count from
 * the box's accessibleBase, so offset 0 is the first character of the accessible window. A factory
 * registered once makes one interface per box, and positionOf turns each offset into a model
 * position. Text queries read capped slices of the model's view with NUL replaced, and boundary
 * queries hand a short stretch around the offset to a helper so Qt's default boundary logic runs
 * on it. Selection, caret and edits go straight back to the box, and the announce functions send
 * events offset from the same base.
 */
#include "window/TranscriptAccessible.h"

#include <QAccessible>
#include <climits>

#include "window/TranscriptBox.h"

namespace tolvik {
namespace {

QAccessibleInterface* create(const QString& key, QObject* object) {
    // Qt passes the class name of the object it needs an interface for; the static_cast rests on
    // that name matching.
    if (key == QLatin1String("tolvik::TranscriptBox"))
        return new TranscriptAccessible(static_cast<TranscriptBox*>(object));
    return nullptr;
}

// Qt's boundary rules (grapheme, word, sentence, line) run over a text of their own: a stretch
// of the transcript around the offset asked about. Only text() and characterCount() are asked.
class Stretch final : public QAccessibleTextInterface {
public:
    // Holds its own copy, so the boundary search never touches the model; offsets it returns are
    // relative to the stretch's start.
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

}  // namespace

QString accessibleText(QStringView text) {
    QString out = text.toString();
    out.replace(QChar(0), QChar(char16_t(0x2400)));
    return out;
}

void installTranscriptAccessible() {
    // A function-local static is initialised once, even with several threads, so the factory is
    // installed a single time; the comma operator just gives it a bool.
    static const bool installed = (QAccessible::installFactory(create), true);
    Q_UNUSED(installed);
}

TranscriptAccessible::TranscriptAccessible(TranscriptBox* box)
    : QAccessibleWidget(box, QAccessible::EditableText) {}

TranscriptBox* TranscriptAccessible::box() const { return static_cast<TranscriptBox*>(widget()); }

void* TranscriptAccessible::interface_cast(QAccessible::InterfaceType type) {
    // With several bases, each interface pointer is a different subobject of this, so the cast
    // must name the base Qt asked for.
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

qsizetype TranscriptAccessible::positionOf(int offset) const {
    // Offsets are clamped to 0..characterCount(): with base 1000 and 500 characters, -5 gives
    // position 1000 and 900 gives 1500.
    return box()->accessibleBase() + qBound(0, offset, characterCount());
}

int TranscriptAccessible::characterCount() const {
    // Counts from the base to the end: a 2000-character text with base 500 reports 1500.
    return int(box()->textLength() - box()->accessibleBase());
}

QString TranscriptAccessible::text(int startOffset, int endOffset) const {
    const int count = characterCount();
    // An end of -1, or one past the count, means up to the end, and start is clamped to 0..end.
    // The slice is cut at kAccessibleTextLimit, so a long range comes back short.
    if (endOffset < 0 || endOffset > count) endOffset = count;
    startOffset = qBound(0, startOffset, endOffset);
    const qsizetype from = positionOf(startOffset);
    const qsizetype length = qMin<qsizetype>(endOffset - startOffset, kAccessibleTextLimit);
    return accessibleText(box()->model().view().sliced(from, length));
}

// The unit of `type` before, at or after `offset`, found in the pieces around it: the one
// before, its own and the one after (line breaks between them included, a lone CR shown as the
// LF Qt's line rule looks for).
QString TranscriptAccessible::around(Side side, int offset, QAccessible::TextBoundaryType type,
                                     int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = -1;
    if (offset == -2) offset = cursorPosition();  // AT-SPI's "at the caret"
    if (offset == -1) offset = characterCount();
    // Other negative or too-large offsets answer an empty string with both offsets left at -1.
    if (offset < 0 || offset > characterCount()) return {};
    if (type == QAccessible::NoBoundary) {
        *startOffset = 0;
        *endOffset = characterCount();
        return text(0, characterCount());
    }
    const TranscriptModel& model = box()->model();
    const qsizetype base = box()->accessibleBase();
    const qsizetype position = positionOf(offset);
    TranscriptModel::Piece first = model.pieceAt(position);
    TranscriptModel::Piece last = first;
    model.previousPiece(first);
    model.nextPiece(last);
    // The stretch never starts before the base, so it holds only text the interface's offsets can
    // name.
    const qsizetype from = qMax(first.start, base);
    QString stretch = accessibleText(model.view().sliced(from, last.end - from));
    // Changing a lone CR to LF keeps the length, so positions in the stretch stay true; a CR
    // before an LF is left as it is.
    for (qsizetype i = 0; i < stretch.size(); ++i)
        if (stretch[i] == u'\r' && (i + 1 == stretch.size() || stretch[i + 1] != u'\n'))
            stretch[i] = u'\n';
    const Stretch helper(std::move(stretch));
    const int at = int(position - from);
    QString found;
    if (side == Side::Before)
        found = helper.textBeforeOffset(at, type, startOffset, endOffset);
    else if (side == Side::At)
        found = helper.textAtOffset(at, type, startOffset, endOffset);
    else
        found = helper.textAfterOffset(at, type, startOffset, endOffset);
    // Shifts the helper's stretch offsets back to interface offsets, leaving -1 as is: with base
    // 100 and the stretch from 150, a word at 3..8 becomes 53..58.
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
    // Only index 0 exists, since the box has at most one selection.
    if (selectionIndex != 0 || !box()->hasSelection()) return;
    // Ends before the base are reported as 0, so a selection reaching back past the window starts
    // at offset 0.
    const qsizetype base = box()->accessibleBase();
    *startOffset = int(qMax(box()->selectionStart(), base) - base);
    *endOffset = int(qMax(box()->selectionEnd(), base) - base);
}

int TranscriptAccessible::selectionCount() const { return box()->hasSelection() ? 1 : 0; }

void TranscriptAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void TranscriptAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0) box()->select(box()->caretPosition(), box()->caretPosition());
}

void TranscriptAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0) box()->select(positionOf(startOffset), positionOf(endOffset));
}

int TranscriptAccessible::cursorPosition() const {
    return int(qMax<qsizetype>(0, box()->caretPosition() - box()->accessibleBase()));
}

void TranscriptAccessible::setCursorPosition(int position) {
    const qsizetype at = positionOf(position);
    box()->select(at, at);
}

QRect TranscriptAccessible::characterRect(int offset) const {
    if (offset < 0 || offset >= characterCount()) return {};
    // Only offsets inside the text get a rect. The box's rect is in viewport coordinates and is
    // mapped to the screen; an empty one stays empty.
    const QRect local = box()->characterRect(positionOf(offset));
    if (local.isEmpty()) return {};
    return QRect(box()->viewport()->mapToGlobal(local.topLeft()), local.size());
}

int TranscriptAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = box()->viewport()->mapFromGlobal(point);
    // A point outside the viewport, or on text before the base, gives -1.
    if (!box()->viewport()->rect().contains(local)) return -1;
    const qsizetype position = box()->positionAt(local) - box()->accessibleBase();
    return position < 0 ? -1 : int(position);
}

void TranscriptAccessible::scrollToSubstring(int startIndex, int) {
    box()->ensureVisible(positionOf(startIndex));
}

// Plain text: no attributes, over the whole text.
QString TranscriptAccessible::attributes(int, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

void TranscriptAccessible::deleteText(int startOffset, int endOffset) {
    // Deleting is replacing the range with nothing; all three edits go through the box's replace.
    box()->replace(positionOf(startOffset), positionOf(endOffset), {});
}

void TranscriptAccessible::insertText(int offset, const QString& text) {
    box()->replace(positionOf(offset), positionOf(offset), text);
}

void TranscriptAccessible::replaceText(int startOffset, int endOffset, const QString& text) {
    box()->replace(positionOf(startOffset), positionOf(endOffset), text);
}

// ---- Events ----

namespace {
void send(const TranscriptBox& box, QAccessibleEvent&& event) { box.sendAccessible(&event); }
}  // namespace

void announceAppend(TranscriptBox& box, qsizetype oldLength) {
    if (!box.accessibleListens()) return;
    const qsizetype length = box.textLength();
    const qsizetype window = box.accessibleWindow();
    // Worked: with window 10, old length 8 and new length 15, oldBase is 0 and base 5, so the
    // first 5 old characters go as a removal at 0. Then from is 8 and text 8..15 is inserted at
    // 8-5=3, after the 3 old characters that stay. With new length 30, base is 20: all 8 old
    // characters go, and 20..30 is inserted at 0.
    const qsizetype oldBase = qMax<qsizetype>(0, oldLength - window);
    const qsizetype base = qMax<qsizetype>(0, length - window);
    const QStringView text = box.model().view();
    const qsizetype left = qMin(base, oldLength);  // what leaves the window of the old text
    if (left > oldBase)
        send(box, QAccessibleTextRemoveEvent(&box, 0,
                                             accessibleText(text.sliced(oldBase, left - oldBase))));
    const qsizetype from = qMax(oldLength, base);
    if (length > from)
        send(box, QAccessibleTextInsertEvent(&box, int(from - base),
                                             accessibleText(text.sliced(from, length - from))));
}

void announceChange(TranscriptBox& box, qsizetype position, const QString& removed,
                    qsizetype removedLength, qsizetype insertedLength, qsizetype oldLength) {
    if (!box.accessibleListens()) return;
    const qsizetype window = box.accessibleWindow();
    // Only when both the old and the new text fit the window is position used as the event's
    // offset unchanged; otherwise the reader is told to read the text again.
    if (removedLength > kAccessibleTextLimit || insertedLength > kAccessibleTextLimit ||
        oldLength > window || box.textLength() > window) {
        send(box, QAccessibleEvent(&box, QAccessible::VisibleDataChanged));
        return;
    }
    const int at = int(position);
    // Read after the change, so this is the text now at position.
    const QString inserted = accessibleText(box.model().view().sliced(position, insertedLength));
    // A change that neither removed nor inserted anything sends no event.
    if (removedLength == 0 && insertedLength > 0)
        send(box, QAccessibleTextInsertEvent(&box, at, inserted));
    else if (removedLength > 0 && insertedLength == 0)
        send(box, QAccessibleTextRemoveEvent(&box, at, accessibleText(removed)));
    else if (removedLength > 0)
        send(box, QAccessibleTextUpdateEvent(&box, at, accessibleText(removed), inserted));
}

void announceCaret(TranscriptBox& box, bool selectionChanged) {
    if (!box.accessibleListens()) return;
    const qsizetype base = box.accessibleBase();
    const auto offset = [base](qsizetype position) {
        return int(qMax<qsizetype>(0, position - base));
    };
    if (selectionChanged) {
        // The selection event carries the caret too; the caret event below follows whether or not
        // the selection changed.
        QAccessibleTextSelectionEvent event(&box, offset(box.selectionStart()),
                                            offset(box.selectionEnd()));
        event.setCursorPosition(offset(box.caretPosition()));
        send(box, std::move(event));
    }
    send(box, QAccessibleTextCursorEvent(&box, offset(box.caretPosition())));
}

}  // namespace tolvik
