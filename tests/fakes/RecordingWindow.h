/*
 * Lets a test check which window operations ran and in what order, while the inner window still
 * does the real work. Calls that take a control are labelled with controlName of that control;
 * SetCaption and EndProgram are labelled by name alone.
 */
#pragma once

#include <QStringList>

#include "connection/WindowModel.h"
#include "tests/fakes/FakeWindow.h"

namespace tolvik::test {

// A window model in front of another (the real window's): every call goes through to it and is
// recorded by name and control first, reads included ("Text(TxtData)", "TextLength(TxtData)").
class RecordingWindow : public WindowModel {
public:
    // Only a reference is held, so `inner` must outlive this wrapper.
    explicit RecordingWindow(WindowModel& inner) : inner_(inner) {}
    // Only the operation and control are kept, not the text, position or data, so two SetText
    // calls to one control give equal entries.
    QStringList calls;

    void SetCaption(const QString& caption) override {
        calls << "SetCaption";
        inner_.SetCaption(caption);
    }
    // The label is appended before forwarding, so a call the inner window throws from still
    // appears in `calls`.
    QString Text(Control c) override {
        calls << "Text(" + controlName(c) + ")";
        return inner_.Text(c);
    }
    qsizetype TextLength(Control c) override {
        calls << "TextLength(" + controlName(c) + ")";
        return inner_.TextLength(c);
    }
    void SetText(Control c, const QString& text) override {
        calls << "SetText(" + controlName(c) + ")";
        inner_.SetText(c, text);
    }
    void SetReceived(Control c, const ReceivedData& data) override {
        calls << "SetReceived(" + controlName(c) + ")";
        inner_.SetReceived(c, data);
    }
    void SetEnabled(Control c, bool enabled) override {
        calls << "SetEnabled(" + controlName(c) + ")";
        inner_.SetEnabled(c, enabled);
    }
    void SetSelStart(Control c, qsizetype position) override {
        calls << "SetSelStart(" + controlName(c) + ")";
        inner_.SetSelStart(c, position);
    }
    void AddItem(Control c, const QString& item) override {
        calls << "AddItem(" + controlName(c) + ")";
        inner_.AddItem(c, item);
    }
    void EndProgram() override {
        calls << "EndProgram";
        inner_.EndProgram();
    }

private:
    WindowModel& inner_;
};

}  // namespace tolvik::test
