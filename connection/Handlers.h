#pragma once

#include <QtGlobal>
#include <exception>

#include "connection/WindowModel.h"
#include "socket/Winsock.h"

namespace tolvik {

// Key code of Enter in a KeyDown event.
inline constexpr qint16 kKeyEnter = 13;

// Runs one handler so that no failure escapes into the event loop: a failure never ends the
// program. Handlers apply their own failure rules first; this only catches what they let through.
template <typename F>
void Dispatch(F&& handler) noexcept {
    try {
        handler();
    } catch (...) {
    }
}

// The event handlers of the connection logic, one per control event, named by control and
// event. They hold no state: all of it is in the window and in the socket control. The object
// only binds the handlers to the window model and the socket they work on.
//
// As the receiver of the socket's notifications it dispatches each to its handler.
class Handlers : public WinsockEvents {
public:
    Handlers(WindowModel& window, Winsock& winsock) : w_(window), sock_(winsock) {}

    // Connection state and status title.
    void CmdConnect_Click();
    void CmdDisconnect_Click();
    void CmdExit_Click();
    void Winsock1_Connect();
    void Winsock1_Close();
    void Winsock1_Error(const SocketError& error);
    // "Always Stay Connected": the connection ended by itself and the wait is over; a connect
    // request to the same host and port as before, with what a connect request shows.
    void Check3_Reconnect(const QString& host, const QString& port);

    // Quick connect.
    void TxtQConnect_KeyDown(qint16& keyCode, qint16 shift);
    void CmdQConnect_Click();

    // Command line.
    void Combo1_KeyDown(qint16& keyCode, qint16 shift);
    void Command1_Click();
    // A control character from the command line's menu, sent at once with no line ending.
    void Combo1_SendControl(char16_t byte);

    // Incoming data view.
    void Winsock1_DataArrival(qint32 bytesTotal);
    void TxtData_Change();

    void OnConnect() override {
        Dispatch([this] { Winsock1_Connect(); });
    }
    void OnClose() override {
        Dispatch([this] { Winsock1_Close(); });
    }
    void OnError(const SocketError& e) override {
        Dispatch([&] { Winsock1_Error(e); });
    }
    void OnDataArrival(qint32 n) override {
        Dispatch([&] { Winsock1_DataArrival(n); });
    }

private:
    void connectToFields();
    QString commandWire(const QString& line);
    void sendCommand(const QString& wire);
    void offline();

    WindowModel& w_;
    Winsock& sock_;
};

}  // namespace tolvik
