#pragma once

#include <QComboBox>

class QMenu;

#include "window/LineBreaks.h"

namespace tolvik {

// An editable drop-down box whose list changes only through addHistoryItem: it inserts nothing
// on Enter, completes nothing while typing, keeps duplicates and its order. Its edit field takes
// text of any length. It reports each key press as a KeyDown before handling the key as usual.
//
// Line breaks that a paste brings either stay, each shown as a mark in the field and in the list
// (text() gives them back as CR LF), or all but the first line of the paste go.
class HistoryBox : public QComboBox {
    Q_OBJECT
public:
    explicit HistoryBox(LineBreaks::Mode breaks, QWidget* parent = nullptr);

    // The edit field's text, each break as CR LF; setting it shows each break as its mark.
    QString text() const;
    void setText(const QString& text);
    // Appends the item last; the edit field keeps its text, caret and selection.
    void addHistoryItem(const QString& item);

signals:
    void keyDown(qint16 keyCode, qint16 shift);
    // The edit field's menu is about to show; whoever shows the box may add to its end.
    void menuCreated(QMenu* menu);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    LineBreaks::Mode breaks_;
};

}  // namespace tolvik
