/*
 * Provides a framed notice bar on a pale yellow background, with a stretching label and one
 * button, hidden until needed. tell sets the text and the button caption, shows the bar and raises
 * an accessibility Alert. Clicking the button emits acted.
 */
#include "transcript/NoticeBar.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace tolvik {

NoticeBar::NoticeBar(QWidget* parent)
    : QFrame(parent), label_(new QLabel(this)), button_(new QPushButton(this)) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xFF, 0xF4, 0xC8));  // a pale yellow, as notices are
    colours.setColor(QPalette::WindowText, Qt::black);
    setPalette(colours);
    // With plain text, markup in a notice is shown as it is instead of being rendered.
    label_->setTextFormat(Qt::PlainText);
    button_->setAutoDefault(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 1, 2, 1);
    row->setSpacing(4);
    row->addWidget(label_, 1);
    row->addWidget(button_);
    connect(button_, &QPushButton::clicked, this, &NoticeBar::acted);
    hide();
}

void NoticeBar::tell(const QString& text, const QString& action) {
    label_->setText(text);
    button_->setText(action);
    // The accessible name is set to the text so that the Alert raised below announces the notice
    // itself.
    setAccessibleName(text);
    show();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

QString NoticeBar::text() const { return label_->text(); }

}  // namespace tolvik
