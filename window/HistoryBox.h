#pragma once

#include <QComboBox>

namespace tolvik {

// An editable drop-down box whose list changes only through addHistoryItem: it inserts nothing
// on Enter, completes nothing while typing, keeps duplicates and its order. Its edit field takes
// text of any length. It reports each key press as a KeyDown before handling the key as usual.
class HistoryBox : public QComboBox {
    Q_OBJECT
public:
    explicit HistoryBox(QWidget* parent = nullptr);

    // Appends the item last; the edit field keeps its text, caret and selection.
    void addHistoryItem(const QString& item);

signals:
    void keyDown(qint16 keyCode, qint16 shift);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tolvik
