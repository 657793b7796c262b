#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <functional>
#include <memory>

#include "encoding/Encoding.h"
#include "socket/ArrivalTimes.h"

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
inline constexpr int TlsUnavailable = 1008;     // no TLS backend could be loaded
inline constexpr int TlsFailed = 1009;          // the handshake failed or the peer left during it
inline constexpr int CertificateRejected = 1010;  // the peer's certificate did not verify: Cancel
inline constexpr int TlsInjection =
    1011;                                 // plaintext came after the go-ahead, before the handshake
inline constexpr int Unencodable = 1012;  // SendData: a character the encoding cannot hold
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

    static SocketError make(int number, const QString& description) {
        SocketError error;
        error.number = error.scode = number;
        error.description = description;
        return error;
    }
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

// What one connection received: the bytes exactly as they came. Only the socket control writes
// to them, and only at their end; anyone may keep a reference to read them later, also after the
// socket has moved on to a new connection. A handle covers the first `size` bytes, which never
// change.
struct ReceivedData {
    std::shared_ptr<const QByteArray> bytes = std::make_shared<const QByteArray>();
    qsizetype size = 0;
    // The peer ended the connection or it failed: nothing more comes after these. (After the
    // user's Close nothing of the connection is delivered at all.)
    bool ended = false;
    // When they came, read by read.
    SharedArrivalTimes times = std::make_shared<const ArrivalTimes>();
};

// Reading within a memory budget. The socket control reads no further once the received text of
// the connection would take more memory than the budget: the data waits in the kernel, TCP flow
// control holds the peer, and the connection stays open (sending goes on). Each connection
// starts with the budget set.
class ReadLimit {
public:
    virtual ~ReadLimit() = default;
    // Bytes of memory the received data may take (a byte a byte, and the line index's).
    virtual qint64 budget() const = 0;
    virtual void setBudget(qint64 bytes) = 0;
    // Raises the budget of the current connection by half and reads on.
    virtual void resume() = 0;
    // Told, from the event loop, whenever reading pauses (true) or goes on again (false, also
    // when a new connection starts), with the bytes received on the connection so far.
    using Watcher = std::function<void(bool paused, qint64 received)>;
    virtual void setWatcher(Watcher watcher) = 0;
};

// One certificate, as a person checks it.
struct CertificateInfo {
    QString subject;
    QString issuer;
    QDateTime validFrom;
    QDateTime validUntil;
    QString sha256;  // the fingerprint: upper-case hex bytes joined by colons
};

// A peer's certificate did not verify: the handshake waits until the question is answered.
struct CertificateQuestion {
    quint64 id = 0;
    QString host;  // as the user named it
    quint16 port = 0;
    QStringList errors;  // in words, one for each
    CertificateInfo certificate;
};

// What the open connection negotiated.
struct TlsDetails {
    bool encrypted = false;
    QString protocol;  // "TLS 1.3"
    QString cipher;
    QList<CertificateInfo> chain;  // the peer's own certificate first
    QString verification;          // in words: verified, or the errors the user accepted
};

// Encryption on the socket control's connections. A host named "tls://name" is connected with
// TLS from the first byte; a plaintext connection is upgraded by startTls(), or by itself when
// the user asked the server to start TLS and it agreed. A certificate that does not verify is put
// to the user as a question; nothing is remembered beyond this run of the program.
class Encryption {
public:
    virtual ~Encryption() = default;
    // Empty when TLS can be used; otherwise why not, in words.
    virtual QString unavailable() const = 0;
    // Whether startTls() would upgrade something: an open plaintext connection.
    virtual bool canStartTls() const = 0;
    // Upgrades the open plaintext connection now; what was received before stays plaintext.
    virtual void startTls() = 0;
    virtual TlsDetails details() const = 0;
    // Whether the connection went over to TLS after it opened (STARTTLS, Start TLS); it stays so
    // after the connection ends, until the next Connect.
    virtual bool upgraded() const { return false; }

    // Asked, from the event loop, when a certificate does not verify; withdrawn (with the same
    // id) when the attempt ends before an answer. Without a reviewer the answer is Cancel.
    struct Reviewer {
        std::function<void(const CertificateQuestion&)> ask;
        std::function<void(quint64 id)> withdraw;
    };
    virtual void setReviewer(Reviewer reviewer) = 0;
    // Cancel, or Connect Anyway: exactly that certificate with exactly those errors is accepted
    // for this host and port until the program ends. An answer to a withdrawn question is dropped.
    virtual void answer(quint64 id, bool connectAnyway) = 0;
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
    // The new connection starts with an empty receive buffer. The host may be an IPv6 address in
    // brackets, and "tls://" before it (any case) asks for TLS from the first byte; the Connect
    // notification then comes once the handshake has finished.
    virtual void Connect(const QString& remoteHost, const QString& remotePort) = 0;

    // Sends the text in the encoding set (UTF-8 until told) on the open connection; a raw-byte
    // stand-in (rawByte, from an \xHH escape) goes as its byte. Throws NotConnected when none is
    // open, and Unencodable, sending nothing, for a character that the encoding cannot hold
    // (or half of a surrogate pair), named in the description.
    virtual void SendData(const QString& data) = 0;
    // The encoding SendData uses from now on.
    virtual void SetEncoding(const Encoding& encoding) = 0;

    // Fills `data` with a handle to everything received on the current connection (no copy),
    // and leaves it in place.
    virtual void PeekData(ReceivedData& data) = 0;

    // Told the bytes of each read as they are taken in, before any notification of them, with
    // the time they came (milliseconds since the epoch), while the bytes are fresh in the cache:
    // for a copy of every byte, such as a log. It must not call back into the control nor throw.
    // An empty tap: none.
    using ReadTap = std::function<void(QByteArrayView bytes, qint64 msecsSinceEpoch)>;
    virtual void SetReadTap(ReadTap tap) = 0;

    // Its reading budget, when it has one.
    virtual ReadLimit* readLimit() { return nullptr; }
    // Its encryption, when it has any.
    virtual Encryption* encryption() { return nullptr; }
};

}  // namespace tolvik
