/*
 * Carries out the window model's operations on Form1's controls. Each method switches on the
 * addressed control, reaches that control through the form, and throws a Failure carrying
 * kNoSuchProperty for any control that lacks the operation. TxtData is the only control that takes
 * received bytes and a follow position, and its text and length come from its own model. The
 * caption, ending the program and the command format go straight to the form.
 */
#include "window/Form1Model.h"

#include <QLineEdit>
#include <QToolTip>

#include "socket/Failure.h"
#include "window/Form1.h"

namespace tolvik {
namespace {
// Every unsupported case ends here by throwing, so methods that return a value need no return
// after their switch's default.
[[noreturn]] void unsupported() { throw Failure(kNoSuchProperty); }
}  // namespace

void Form1Model::SetCaption(const QString& caption) { form_.setWindowTitle(caption); }

QString Form1Model::Text(Control control) {
    switch (control) {
        case Control::TxtIP:
            return form_.TxtIP->text();
        case Control::TxtPort:
            return form_.TxtPort->text();
        case Control::TxtQConnect:
            return form_.TxtQConnect->text();
        case Control::Combo1:
            return form_.Combo1->text();
        case Control::TxtData:
            return form_.TxtData->model().text();
        default:
            unsupported();
    }
}

// TxtData's length is taken from its model directly rather than by building its whole text through
// Text; every other control measures the string Text returns.
qsizetype Form1Model::TextLength(Control control) {
    if (control == Control::TxtData) return form_.TxtData->model().length();
    return Text(control).size();
}

void Form1Model::SetText(Control control, const QString& text) {
    switch (control) {
        case Control::TxtIP:
            form_.TxtIP->setText(text);
            break;
        case Control::TxtPort:
            form_.TxtPort->setText(text);
            break;
        case Control::TxtQConnect:
            form_.TxtQConnect->setText(text);
            break;
        case Control::Combo1:
            form_.Combo1->setText(text);
            break;
        case Control::TxtData:
            form_.TxtData->editor().setText(text);
            break;
        default:
            unsupported();
    }
}

// Only TxtData accepts received data; any other control throws before anything on the window
// changes.
void Form1Model::SetReceived(Control control, const ReceivedData& data) {
    if (control != Control::TxtData) unsupported();
    form_.TxtData->setArrivalTimes(data.bytes, data.times);
    form_.TxtData->editor().setBytes(data.bytes, data.size, data.ended);
}

void Form1Model::SetEnabled(Control control, bool enabled) {
    switch (control) {
        case Control::CmdConnect:
            form_.CmdConnect->setEnabled(enabled);
            break;
        case Control::CmdDisconnect:
            form_.CmdDisconnect->setEnabled(enabled);
            break;
        case Control::Frame3:
            form_.Frame3->setEnabled(enabled);
            break;
        default:
            unsupported();
    }
}

void Form1Model::SetSelStart(Control control, qsizetype position) {
    // Any control but TxtData throws; for TxtData the position is passed to followTo rather than
    // set as a selection.
    if (control != Control::TxtData) unsupported();
    form_.TxtData->followTo(position);  // unless the user holds the view
}

void Form1Model::AddItem(Control control, const QString& item) {
    switch (control) {
        case Control::TxtQConnect:
            form_.TxtQConnect->addHistoryItem(item);
            break;
        case Control::Combo1:
            form_.Combo1->addHistoryItem(item);
            break;
        default:
            unsupported();
    }
}

void Form1Model::EndProgram() { form_.end(); }

SendFormat Form1Model::CommandFormat() { return form_.commandFormat(); }

// A tooltip under the control's edit field; it goes by itself, as tooltips do.
void Form1Model::ShowRefusal(Control control, const QString& why) {
    if (control != Control::Combo1) unsupported();
    QWidget* field = form_.Combo1->lineEdit();
    // The point (0, height) in the field's own coordinates is its bottom-left corner, so after
    // mapping to screen coordinates the tooltip appears just below the field.
    QToolTip::showText(field->mapToGlobal(QPoint(0, field->height())), why, field);
}

}  // namespace tolvik
