#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>

namespace tolvik {

// Error numbers of the socket control. None of them is 5, which belongs to the text functions.
namespace SocketErrors {
inline constexpr int NotConnected = 1001;       // SendData without an open connection
inline constexpr int InvalidHost = 1002;        // empty host text
inline constexpr int InvalidPort = 1003;        // port text not a whole number from 1 to 65535
inline constexpr int HostNotFound = 1004;       // the name does not resolve
inline constexpr int ConnectionRefused = 1005;  // the peer refused the connection
inline constexpr int TimedOut = 1006;           // no answer to the attempt within the time limit
inline constexpr int NetworkError = 1007;       // unreachable, reset, or another failure on the way
}  // namespace SocketErrors

// The arguments of the Error notification. Handlers do not read them; they are there for
// whoever wants to know why a connection failed (tests, a debugger).
struct SocketError {
    int number = 0;
    QString description;
    qint32 scode = 0;
    QString source = QStringLiteral("Winsock1");
    QString helpFile;
    qint32 helpContext = 0;
    bool cancelDisplay = false;
};

// Notifications of the socket control, going up to the connection logic. They are always
// delivered through the event loop, one at a time, never from inside an operation.
class WinsockEvents {
public:
    virtual ~WinsockEvents() = default;
    virtual void OnConnect() = 0;  // the connection is open
    virtual void OnClose() = 0;    // the peer closed the connection
    virtual void OnError(const SocketError& error) = 0;
    virtual void OnDataArrival(qint32 bytesTotal) = 0;  // data arrived; may cover several reads
};

// The text received on one connection. Only the socket control writes to it, and only at its
// end; anyone may keep a reference to read it later, also after the socket has moved on to a new
// connection.
using ReceivedText = std::shared_ptr<const QString>;

// Reading within a memory budget. The socket control reads no further once the received text of
// the connection would take more memory than the budget: the data waits in the kernel, TCP flow
// control holds the peer, and the connection stays open (sending goes on). Each connection
// starts with the budget set.
class ReadLimit {
public:
    virtual ~ReadLimit() = default;
    // Bytes of memory the received text may take (two a character, and the line index's).
    virtual qint64 budget() const = 0;
    virtual void setBudget(qint64 bytes) = 0;
    // Raises the budget of the current connection by half and reads on.
    virtual void resume() = 0;
    // Told, from the event loop, whenever reading pauses (true) or goes on again (false, also
    // when a new connection starts), with the bytes received on the connection so far.
    using Watcher = std::function<void(bool paused, qint64 received)>;
    virtual void setWatcher(Watcher watcher) = 0;
};

// The TCP client socket control, operations going down. Failing operations throw Failure.
class Winsock {
public:
    virtual ~Winsock() = default;

    // Where notifications go; null drops them.
    virtual void SetEvents(WinsockEvents* events) = 0;

    // Ends any open connection or attempt at once. Never throws, raises no notification, and
    // nothing of the closed connection or attempt is delivered afterwards.
    virtual void Close() = 0;

    // Starts a connection attempt and returns at once. The outcome arrives later as the Connect
    // or the Error notification; a request that cannot be carried out (empty host, bad port text,
    // a name that does not resolve, refused, no answer in 30 s) ends in Error, never in a throw.
    // The new connection starts with an empty receive buffer.
    virtual void Connect(const QString& remoteHost, const QString& remotePort) = 0;

    // Sends the text as UTF-8 on the open connection. Throws NotConnected when none is open.
    virtual void SendData(const QString& data) = 0;

    // Fills `data` with everything received on the current connection, decoded from UTF-8
    // (invalid bytes as U+FFFD), and leaves it in place.
    virtual void PeekData(QString& data) = 0;

    // The buffer PeekData copies from. A string filled by PeekData shares its storage with it
    // (QString::isSharedWith), which lets the incoming view tell, without comparing text, that a
    // new peek only extends the last one; the view keeps this reference rather than the string.
    // Its storage is only appended to, in place while no one else holds a QString of it.
    virtual ReceivedText Received() const = 0;

    // Its reading budget, when it has one.
    virtual ReadLimit* readLimit() { return nullptr; }
};

}  // namespace tolvik
