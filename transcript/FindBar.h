#pragma once

#include <QFrame>

class QCheckBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace tolvik {

// The find bar along the bottom of the incoming-data box: the needle, "Match case", and what the
// search found. Typing asks for a search as you type; Enter and F3 for the next match, Shift+Enter
// and Shift+F3 for the previous one; Escape closes the bar. The box places it and hands its
// searches to the editor control.
class FindBar : public QFrame {
    Q_OBJECT
public:
    explicit FindBar(QWidget* parent = nullptr);

    // Shows the bar with the focus in the field, its text (the last needle) selected.
    void open();
    QString needle() const;
    bool matchCase() const;
    QLineEdit* field() const { return field_; }
    QCheckBox* matchCaseBox() const { return matchCase_; }
    // What the search found, in words ("Not found"); an alert is announced to screen readers.
    void setStatus(const QString& text, bool alert = false);
    QString status() const;

signals:
    void typed();
    void next(bool forward);
    void closing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_;
    QCheckBox* matchCase_;
    QLabel* status_;
    QToolButton* close_;
};

}  // namespace tolvik
