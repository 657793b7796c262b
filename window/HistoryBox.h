#pragma once

#include <QComboBox>

class QMenu;

#include "window/LineBreaks.h"

namespace tolvik {

// An editable drop-down box whose list changes only through addHistoryItem: it inserts nothing
// on Enter, completes nothing while typing, keeps duplicates and its order. Its edit field takes
// text of any length. It reports each key press as a KeyDown before handling the key as usual.
//
// Up and Down go through the list as a shell's history does: Up shows the newest item, then older
// ones; Down comes back, and past the newest to the line being typed, which is kept meanwhile.
// Typing or editing starts again from the newest. Alt+Down and F4 open the list as ever.
//
// The right button, the Menu key and Shift+F10 open the same menu: the edit field's own, with
// what the owner adds (menuCreated).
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
    // The items, oldest first, each as it was given (breaks as CR LF).
    QStringList historyItems() const;
    // Opens the edit field's menu at `globalPos`, or at the caret for the keyboard.
    void showMenu(const QPoint& globalPos, bool fromKeyboard);

signals:
    void keyDown(qint16 keyCode, qint16 shift);
    // addHistoryItem added an item.
    void historyAdded();
    // The edit field's menu is about to show; whoever shows the box may add to its end.
    void menuCreated(QMenu* menu);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool browse(bool older);

    LineBreaks::Mode breaks_;
    int recalled_ = -1;  // how far back Up has gone: 0 the newest item; -1 the line typed
    QString draft_;      // the line being typed, while an item shows
};

}  // namespace tolvik
