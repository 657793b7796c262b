#pragma once

#include <QFrame>

class QLabel;
class QPushButton;

namespace tolvik {

// A one-line bar along the bottom of the incoming-data box that tells the user something and
// offers one thing to do about it. The box makes room for it inside its frame: the rows above
// stay whole, and nothing in the window moves. Assistive technology hears it when it shows.
class NoticeBar : public QFrame {
    Q_OBJECT
public:
    explicit NoticeBar(QWidget* parent = nullptr);

    // Shows `text` with a button captioned `action`.
    void tell(const QString& text, const QString& action);
    QString text() const;
    QPushButton* button() const { return button_; }

signals:
    void acted();

private:
    QLabel* label_;
    QPushButton* button_;
};

}  // namespace tolvik
