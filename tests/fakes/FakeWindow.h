#pragma once

#include <QMap>
#include <QStringList>
#include <functional>
#include <optional>

#include "connection/WindowModel.h"
#include "encoding/Encoding.h"
#include "socket/Failure.h"

namespace tolvik::test {

inline QString controlName(Control c) {
    switch (c) {
        case Control::Form1:
            return "Form1";
        case Control::TxtIP:
            return "TxtIP";
        case Control::TxtPort:
            return "TxtPort";
        case Control::TxtQConnect:
            return "TxtQConnect";
        case Control::Combo1:
            return "Combo1";
        case Control::TxtData:
            return "TxtData";
        case Control::CmdConnect:
            return "CmdConnect";
        case Control::CmdDisconnect:
            return "CmdDisconnect";
        case Control::Frame3:
            return "Frame3";
    }
    return "?";
}

// A window model that keeps its properties in memory, records every write as one line of a
// transcript, and can be told to fail an operation with a given error number.
class FakeWindow : public WindowModel {
public:
    QString caption = "Tolvik [ Status: Idle.. ]";
    QMap<Control, QString> texts;
    QMap<Control, QStringList> items;
    QMap<Control, bool> enabled{
        {Control::CmdConnect, true}, {Control::CmdDisconnect, false}, {Control::Frame3, false}};
    QMap<Control, qsizetype> selStart;
    QMap<Control, ReceivedData> received;  // the last handle each box was given
    bool ended = false;
    QStringList log;  // writes, in order: "Caption=...", "Text(TxtIP)=...", "AddItem(..)=..."

    // Fail "Text(TxtIP)", "SetText(TxtPort)", "SetReceived(TxtData)", "AddItem(TxtQConnect)",
    // "SetCaption", ... with a number.
    QMap<QString, int> failures;
    // Runs after SetText or SetReceived of a control, as a text box raises its Change event.
    std::function<void(Control)> onChange;

    void SetCaption(const QString& c) override {
        check("SetCaption");
        caption = c;
        log << "Caption=" + c;
    }
    QString Text(Control c) override {
        check("Text(" + controlName(c) + ")");
        return texts.value(c);
    }
    qsizetype TextLength(Control c) override {
        check("TextLength(" + controlName(c) + ")");
        return texts.value(c).size();
    }
    void SetText(Control c, const QString& t) override {
        check("SetText(" + controlName(c) + ")");
        texts[c] = t;
        log << "Text(" + controlName(c) + ")=" + t;
        if (onChange) onChange(c);
    }
    // The bytes are kept as the handle and as their text in UTF-8, which is logged as SetText's.
    void SetReceived(Control c, const ReceivedData& data) override {
        check("SetReceived(" + controlName(c) + ")");
        QString text;
        utf8().decode(QByteArrayView(*data.bytes).first(data.size), text);
        received[c] = data;
        texts[c] = text;
        log << "Text(" + controlName(c) + ")=" + text;
        if (onChange) onChange(c);
    }
    void SetEnabled(Control c, bool on) override {
        check("SetEnabled(" + controlName(c) + ")");
        enabled[c] = on;
        log << "Enabled(" + controlName(c) + ")=" + (on ? "1" : "0");
    }
    void SetSelStart(Control c, qsizetype p) override {
        check("SetSelStart(" + controlName(c) + ")");
        selStart[c] = p;
        log << "SelStart(" + controlName(c) + ")=" + QString::number(p);
    }
    void AddItem(Control c, const QString& item) override {
        check("AddItem(" + controlName(c) + ")");
        items[c] << item;
        log << "AddItem(" + controlName(c) + ")=" + item;
    }
    void EndProgram() override {
        ended = true;
        log << "End";
    }
    SendFormat format;  // the command line's menu, as a test sets it
    SendFormat CommandFormat() override { return format; }
    void ShowRefusal(Control c, const QString& why) override {
        log << "Refusal(" + controlName(c) + ")=" + why;
    }

    // "offline", "connected" or "mixed", from the three connection controls.
    QString configuration() const {
        const bool c = enabled.value(Control::CmdConnect),
                   d = enabled.value(Control::CmdDisconnect), f = enabled.value(Control::Frame3);
        if (c && !d && !f) return "offline";
        if (!c && d && f) return "connected";
        return "mixed";
    }

private:
    void check(const QString& op) {
        if (failures.contains(op)) throw Failure(failures.value(op));
    }
};

}  // namespace tolvik::test
