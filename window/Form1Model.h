#pragma once

#include "connection/WindowModel.h"
#include "socket/Winsock.h"

namespace tolvik {

class Form1;

// Error number for an operation the addressed control does not have.
inline constexpr int kNoSuchProperty = 1101;

// The window model on the real controls of Form1.
class Form1Model : public WindowModel {
public:
    // A text written into TxtData that shares its storage with `winsock`'s received text is
    // shown from that buffer, never copied.
    Form1Model(Form1& form, Winsock& winsock) : form_(form), winsock_(winsock) {}
    void SetCaption(const QString& caption) override;
    QString Text(Control control) override;
    qsizetype TextLength(Control control) override;
    void SetText(Control control, const QString& text) override;
    void SetReceived(Control control, const ReceivedData& data) override;
    void SetEnabled(Control control, bool enabled) override;
    void SetSelStart(Control control, qsizetype position) override;
    void AddItem(Control control, const QString& item) override;
    void EndProgram() override;
    SendFormat CommandFormat() override;
    void ShowRefusal(Control control, const QString& why) override;

private:
    Form1& form_;
    Winsock& winsock_;
};

}  // namespace tolvik
