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
}

// The edit field's own menu, with what the owner adds to it.
bool HistoryBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched != lineEdit() || event->type() != QEvent::ContextMenu)
        return QComboBox::eventFilter(watched, event);
    const auto* menuEvent = static_cast<QContextMenuEvent*>(event);
    QMenu* menu = lineEdit()->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    emit menuCreated(menu);
    menu->popup(menuEvent->globalPos());
    return true;
}

QString HistoryBox::text() const {
    return breaks_ == LineBreaks::Mode::Marked ? unmarkBreaks(currentText()) : currentText();
}

void HistoryBox::setText(const QString& text) { setEditText(text); }

void HistoryBox::addHistoryItem(const QString& given) {
    const QString item = breaks_ == LineBreaks::Mode::Marked ? markBreaks(given) : given;
    QLineEdit* edit = lineEdit();
    const QString text = edit->text();
    const int cursor = edit->cursorPosition();
    const int selStart = edit->selectionStart();
    const int selLength = edit->selectedText().size();
    const QSignalBlocker quiet(this);  // picking the first item is not the user's doing
    addItem(item);
    if (edit->text() != text) edit->setText(text);
    if (selStart >= 0)
        edit->setSelection(selStart, selLength);
    else
        edit->setCursorPosition(cursor);
}

void HistoryBox::keyPressEvent(QKeyEvent* event) {
    emit keyDown(keyCodeOf(event), shiftStateOf(event->modifiers()));
    QComboBox::keyPressEvent(event);
}

}  // namespace tolvik
