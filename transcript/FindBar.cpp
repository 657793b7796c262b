/*
 * Shows a needle field, a Match case box, a status label and a close button in one row, hidden
 * until open() is called. Edits and toggles clear the status and emit typed(). An event filter on
 * the field turns Enter, F3 and Escape into next() and closing() before the field sees them. Each
 * change of status is announced to assistive technology.
 */
#include "transcript/FindBar.h"

#include <QAccessible>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <limits>

namespace tolvik {

FindBar::FindBar(QWidget* parent)
    : QFrame(parent),
      field_(new QLineEdit(this)),
      matchCase_(new QCheckBox(tr("Match case"), this)),
      status_(new QLabel(this)),
      close_(new QToolButton(this)) {
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setAccessibleName(tr("Find"));
    auto* label = new QLabel(tr("Find:"), this);
    label->setBuddy(field_);
    field_->setAccessibleName(tr("Find"));
    // Without this the field keeps QLineEdit's default limit of 32767 characters and cuts a longer
    // pasted needle.
    field_->setMaxLength(std::numeric_limits<int>::max());
    field_->installEventFilter(this);
    status_->setTextFormat(Qt::PlainText);
    status_->setAccessibleName(tr("Find status"));
    close_->setText(QStringLiteral("\u00d7"));
    close_->setAutoRaise(true);
    close_->setAccessibleName(tr("Close find"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 1, 2, 1);
    row->setSpacing(4);
    row->addWidget(label);
    row->addWidget(field_, 1);
    row->addWidget(matchCase_);
    row->addWidget(status_);
    row->addWidget(close_);
    // What was said of the last needle is not said of a new one.
    const auto retyped = [this] {
        setStatus({});
        emit typed();
    };
    // textEdited fires only for the user's edits, so setting the text from code asks for no
    // search.
    connect(field_, &QLineEdit::textEdited, this, retyped);
    connect(matchCase_, &QCheckBox::toggled, this, retyped);
    connect(close_, &QToolButton::clicked, this, &FindBar::closing);
    hide();
}

void FindBar::open() {
    setStatus({});
    show();
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
}

QString FindBar::needle() const { return field_->text(); }

bool FindBar::matchCase() const { return matchCase_->isChecked(); }

void FindBar::setStatus(const QString& text, bool alert) {
    // The same text again is neither set nor announced, so a repeated result is not read out
    // twice.
    if (status_->text() == text) return;
    status_->setText(text);
    // An empty status falls back to the generic name, so the label never has an empty name.
    status_->setAccessibleName(text.isEmpty() ? tr("Find status") : text);
    QAccessibleEvent changed(status_, alert ? QAccessible::Alert : QAccessible::NameChanged);
    QAccessible::updateAccessibility(&changed);
}

QString FindBar::status() const { return status_->text(); }

bool FindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched != field_ || event->type() != QEvent::KeyPress)
        return QFrame::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    const bool shift = key->modifiers() & Qt::ShiftModifier;
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_F3:
            // Shift turns the search backward; returning true keeps the key from reaching the
            // field.
            emit next(!shift);
            return true;
        case Qt::Key_Escape:
            emit closing();
            return true;
        default:
            return QFrame::eventFilter(watched, event);
    }
}

}  // namespace tolvik
