#include "connection/Handlers.h"

#include "connection/TextFunctions.h"
#include "connection/Titles.h"
#include "connection/Wire.h"
#include "socket/Failure.h"
#include "socket/RemoteHost.h"

namespace tolvik {
namespace {

// "Ignored step by step": a step that fails is abandoned and the next step runs.
template <typename F>
void step(F&& f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}

// True when the text is empty, and also when it cannot be read.
bool emptyOrUnreadable(WindowModel& w, Control control) {
    try {
        return w.Text(control).isEmpty();
    } catch (const std::exception&) {
        return true;
    }
}

// Where a quick-connect entry splits into host and port, counted from 1; 0 when it cannot. The
// split is at the first colon, counted after a "tls://" scheme, or at the colon right after an
// IPv6 address in brackets ("[::1]:21", "tls://[::1]:21").
qsizetype splitColon(const QString& entry) {
    using namespace TextFunctions;
    const qsizetype from = hasTlsScheme(entry) ? kTlsSchemeLength + 1 : 1;
    if (Mid(entry, from, 1) == u"[") {
        const qsizetype close = Find(from, entry, QStringLiteral("]"));
        if (close > 0 && Mid(entry, close + 1, 1) == u":") return close + 1;
    }
    return Find(from, entry, QStringLiteral(":"));
}

// The host part of an entry goes to the IP Address field without the brackets of an address,
// unless a scheme comes before them.
QString hostField(const QString& host) {
    if (host.size() >= 2 && host.front() == u'[' && host.back() == u']')
        return host.sliced(1, host.size() - 2);
    return host;
}

}  // namespace

// --- Connection state and status title -------------------------------------------------------

void Handlers::CmdConnect_Click() {
    if (emptyOrUnreadable(w_, Control::TxtIP)) {
        step([&] { w_.SetCaption(Titles::EnterIP); });
        return;
    }
    if (emptyOrUnreadable(w_, Control::TxtPort)) {
        step([&] { w_.SetCaption(Titles::EnterPort); });
        return;
    }
    connectToFields();
}

// Closes the socket, asks for a connection to the host and port in the fields and shows
// Connecting.., each step whether or not the one before failed.
void Handlers::connectToFields() {
    step([&] { sock_.Close(); });
    step([&] { sock_.Connect(w_.Text(Control::TxtIP), w_.Text(Control::TxtPort)); });
    step([&] { w_.SetCaption(Titles::Connecting); });
}

void Handlers::offline() {
    w_.SetEnabled(Control::CmdDisconnect, false);
    w_.SetEnabled(Control::CmdConnect, true);
    w_.SetEnabled(Control::Frame3, false);
}

void Handlers::CmdDisconnect_Click() {
    sock_.Close();
    offline();
    w_.SetCaption(Titles::Disconnected);
}

void Handlers::CmdExit_Click() { w_.EndProgram(); }

void Handlers::Winsock1_Connect() {
    w_.SetCaption(Titles::Connected);
    w_.SetEnabled(Control::CmdDisconnect, true);
    w_.SetEnabled(Control::CmdConnect, false);
    w_.SetEnabled(Control::Frame3, true);
}

void Handlers::Winsock1_Close() {
    w_.SetCaption(Titles::Disconnected);
    offline();
}

void Handlers::Winsock1_Error(const SocketError&) { w_.SetCaption(Titles::ConnectionError); }

// As the Connect command's last steps, failures ignored step by step.
void Handlers::Check3_Reconnect(const QString& host, const QString& port) {
    step([&] { sock_.Close(); });
    step([&] { sock_.Connect(host, port); });
    step([&] { w_.SetCaption(Titles::Connecting); });
}

// --- Quick connect ---------------------------------------------------------------------------

void Handlers::TxtQConnect_KeyDown(qint16& keyCode, qint16) {
    using namespace TextFunctions;
    int error = 0;
    try {
        if (keyCode == kKeyEnter) {
            // Nothing below changes the box's text, so one read serves every step.
            const QString entry = w_.Text(Control::TxtQConnect);
            const qsizetype colon = splitColon(entry);
            w_.SetText(Control::TxtIP, hostField(Left(entry, colon - 1)));  // none: Left(-1), 5
            w_.SetText(Control::TxtPort, Mid(entry, colon + 1, Len(entry)));
            sock_.Close();
            sock_.Connect(w_.Text(Control::TxtIP), w_.Text(Control::TxtPort));
            w_.AddItem(Control::TxtQConnect, entry);
            w_.SetCaption(Titles::Connecting);
        }
    } catch (const Failure& failure) {
        error = failure.number();
    } catch (const std::exception&) {
        error = -1;
    }
    if (error == kInvalidArgument) w_.SetCaption(Titles::InvalidQuickConnect);
}

void Handlers::CmdQConnect_Click() {
    if (emptyOrUnreadable(w_, Control::TxtQConnect)) {
        step([&] { w_.SetCaption(Titles::EnterQuickInfo); });
        return;
    }
    connectToFields();
}

// --- Command line ----------------------------------------------------------------------------
// A failing SendData ends the handling: the line stays, nothing is filed, the title stays.

// The line as it goes out, in the format the command line's menu chose. A line the format
// refuses (a bad escape) fails as a send does, and the user is told why at the line.
QString Handlers::commandWire(const QString& line) {
    try {
        return onTheWire(line, w_.CommandFormat());
    } catch (const Failure& refused) {
        w_.ShowRefusal(Control::Combo1, refused.description());
        throw;
    }
}

// A line the encoding cannot carry is refused as any failing send, and the user is told why.
void Handlers::sendCommand(const QString& wire) {
    try {
        sock_.SendData(wire);
    } catch (const Failure& failure) {
        if (failure.number() == SocketErrors::Unencodable)
            w_.ShowRefusal(Control::Combo1, failure.description());
        throw;
    }
}

void Handlers::Combo1_KeyDown(qint16& keyCode, qint16) {
    if (keyCode != kKeyEnter) return;
    const QString line = w_.Text(Control::Combo1);
    sendCommand(commandWire(line));
    w_.AddItem(Control::Combo1, line);
    w_.SetText(Control::Combo1, QString());
    w_.SetCaption(Titles::DataSent);
}

void Handlers::Command1_Click() { sendCommand(commandWire(w_.Text(Control::Combo1))); }

// One byte below 80, alone: what the byte is in every encoding. Nothing is filed, no title.
void Handlers::Combo1_SendControl(char16_t byte) { sock_.SendData(QString(QChar(byte))); }

// --- Incoming data view ----------------------------------------------------------------------

void Handlers::Winsock1_DataArrival(qint32) {
    ReceivedData data;
    try {
        sock_.PeekData(data);
    } catch (const std::exception&) {
        data = {};  // a failed peek shows as an empty box
    }
    step([&] { w_.SetReceived(Control::TxtData, data); });
}

// The length of the text is read as one operation: the text itself may be gigabytes.
void Handlers::TxtData_Change() {
    const qsizetype length = w_.TextLength(Control::TxtData);
    w_.SetSelStart(Control::TxtData, length);
}

}  // namespace tolvik
