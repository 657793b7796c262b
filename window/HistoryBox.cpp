#include "window/HistoryBox.h"

#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <limits>

#include "window/KeyCodes.h"

namespace tolvik {

HistoryBox::HistoryBox(LineBreaks::Mode breaks, QWidget* parent)
    : QComboBox(parent), breaks_(breaks) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // No completer: it would complete while typing, and on Enter replace the typed text with a
    // listed item that differs only in case ("HELP" becoming a listed "help").
    setCompleter(nullptr);
    setMaxCount(std::numeric_limits<int>::max());
    // Qt's default stops the edit field at 32,767 characters and drops the rest of a paste.
    lineEdit()->setMaxLength(std::numeric_limits<int>::max());
    lineEdit()->setValidator(new LineBreaks(breaks, this));
    lineEdit()->installEventFilter(this);
    connect(lineEdit(), &QLineEdit::textEdited, this, [this] { recalled_ = -1; });
}

// The edit field's own menu, with what the owner adds to it.
void HistoryBox::showMenu(const QPoint& globalPos, bool fromKeyboard) {
    QMenu* menu = lineEdit()->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    emit menuCreated(menu);
    const QRect caret = lineEdit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    menu->popup(fromKeyboard ? lineEdit()->mapToGlobal(caret.bottomLeft()) : globalPos);
}

// The right button on the edit field.
bool HistoryBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched != lineEdit() || event->type() != QEvent::ContextMenu)
        return QComboBox::eventFilter(watched, event);
    const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    showMenu(menuEvent->globalPos(), menuEvent->reason() == QContextMenuEvent::Keyboard);
    return true;
}

// The Menu key and Shift+F10 reach the box itself; Qt's own handling would give the edit
// field's menu without what the owner adds.
void HistoryBox::contextMenuEvent(QContextMenuEvent* event) {
    showMenu(event->globalPos(), event->reason() == QContextMenuEvent::Keyboard);
    event->accept();
}

QString HistoryBox::text() const {
    return breaks_ == LineBreaks::Mode::Marked ? unmarkBreaks(currentText()) : currentText();
}

void HistoryBox::setText(const QString& text) {
    recalled_ = -1;
    setEditText(text);
}

void HistoryBox::addHistoryItem(const QString& given) {
    const QString item = breaks_ == LineBreaks::Mode::Marked ? markBreaks(given) : given;
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectedText().size();
    {
        const QSignalBlocker quiet(this);  // picking the first item is not the user's doing
        recalled_ = -1;
        addItem(item);
        if (edit->text() != text) edit->setText(text);
        if (selStart >= 0)
            edit->setSelection(selStart, selLength);
        else
            edit->setCursorPosition(cursor);
    }
    emit historyAdded();
}

QStringList HistoryBox::historyItems() const {
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items << (breaks_ == LineBreaks::Mode::Marked ? unmarkBreaks(itemText(i)) : itemText(i));
    return items;
}

void HistoryBox::keyPressEvent(QKeyEvent* event) {
    emit keyDown(keyCodeOf(event), shiftStateOf(event->modifiers()));
    const bool plain = !(event->modifiers() & ~Qt::KeypadModifier);
    if (plain && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
        browse(event->key() == Qt::Key_Up);
        event->accept();
        return;
    }
    QComboBox::keyPressEvent(event);
}

// One step through the history; false where it ends (nothing changes there).
bool HistoryBox::browse(bool older) {
    const int next = recalled_ + (older ? 1 : -1);
    if (next >= count() || next < -1) return false;
    if (recalled_ == -1) draft_ = lineEdit()->text();
    recalled_ = next;
    lineEdit()->setText(next == -1 ? draft_ : itemText(count() - 1 - next));
    lineEdit()->end(false);
    return true;
}

}  // namespace tolvik
