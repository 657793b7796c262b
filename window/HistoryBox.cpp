#include "window/HistoryBox.h"

#include <QLineEdit>

#include "window/KeyCodes.h"

namespace tolvik {

HistoryBox::HistoryBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    // With duplicates disabled, Enter looks the text up case-insensitively and may replace it
    // with a listed item of other case; enabled, Enter leaves the text alone.
    setDuplicatesEnabled(true);
    setCompleter(nullptr);
    setMaxCount(std::numeric_limits<int>::max());
}

void HistoryBox::addHistoryItem(const QString& item) {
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
