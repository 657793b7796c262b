#pragma once

#include <QString>

#include "connection/Wire.h"
#include "socket/Winsock.h"

namespace tolvik {

// The controls the connection logic reaches, by their names on the window.
enum class Control {
    Form1,
    TxtIP,
    TxtPort,
    TxtQConnect,
    Combo1,
    TxtData,
    CmdConnect,
    CmdDisconnect,
    Frame3,
};

// The window as the handlers see it: exactly the properties and operations they use. Any of
// them may throw Failure; each handler applies its own rule to that.
class WindowModel {
public:
    virtual ~WindowModel() = default;

    // Replaces the whole title of Form1, the status line.
    virtual void SetCaption(const QString& caption) = 0;
    // The whole text of a text box, or the edit field of a drop-down box.
    virtual QString Text(Control control) = 0;
    // The length of that text in characters, as Len(Text(control)) would count it, without
    // making a copy of the text.
    virtual qsizetype TextLength(Control control) = 0;
    // Replaces that text; a text box raises its Change event.
    virtual void SetText(Control control, const QString& text) = 0;
    // Replaces a text box's text with the received bytes, read in the encoding the box shows:
    // a handle, not a copy, so that an arrival costs what is new. Raises the Change event.
    virtual void SetReceived(Control control, const ReceivedData& data) = 0;
    virtual void SetEnabled(Control control, bool enabled) = 0;
    // Puts the caret `position` characters from the start of the text and brings it into view.
    virtual void SetSelStart(Control control, qsizetype position) = 0;
    // Appends an item to a drop-down box's list; the edit field stays as it was.
    virtual void AddItem(Control control, const QString& item) = 0;
    // Ends the program at once; no handler runs afterwards.
    virtual void EndProgram() = 0;

    // How the command line's lines go out, as its menu chose; the defaults unless told.
    virtual SendFormat CommandFormat() { return {}; }
    // Tells the user at `control` why what they asked for was refused (a bad escape).
    virtual void ShowRefusal(Control control, const QString& why) {
        Q_UNUSED(control);
        Q_UNUSED(why);
    }
};

}  // namespace tolvik
