#pragma once

#include <QObject>
#include <memory>

#include "socket/Winsock.h"

namespace tolvik {

// The socket control on a QTcpSocket. Every notification goes through an ordered queue of our
// own (NoticeQueue) and is delivered from the event loop, one per turn of the loop; Close empties
// the queue and cuts the connection's signals, so nothing of a closed connection or attempt is
// delivered. DataArrival notifications are coalesced: at most one is waiting at a time. Every
// byte is announced, also right before the Close of a peer that hangs up.
//
// A Connect is one attempt of our own (Connector): each resolved address is tried once, and the
// connection made goes to a QTcpSocket, which never connects by itself.
//
// Received bytes go straight onto the end of the receive buffer, as they came, and only as far ahead
// of the view as it can take in within a few milliseconds at one refresh (ReadPacer); the rest
// waits in the socket, and TCP flow control slows the peer. So in a flood each turn of the event
// loop stays short, and timers and input get theirs, while the view gets the data in large parts.
//
// Reading keeps to a memory budget (ReadLimit): the received bytes' buffer grows in steps within
// it, and once the next read would pass it, reading pauses until the user says to go on.
//
// Every connection goes through a QSslSocket when TLS is available (TlsSession), in plaintext
// until the host's scheme, the user, or a server's go-ahead to a request for TLS (StartTlsWatch)
// starts the handshake.
class TcpWinsock : public QObject, public Winsock, public ReadLimit, public Encryption {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 30000;
    static constexpr int kDefaultDeliveryIntervalMs = 16;

    explicit TcpWinsock(QObject* parent = nullptr);
    ~TcpWinsock() override;

    void SetEvents(WinsockEvents* events) override;
    void Close() override;
    void Connect(const QString& remoteHost, const QString& remotePort) override;
    void SendData(const QString& data) override;
    void SetEncoding(const Encoding& encoding) override;
    void PeekData(ReceivedData& data) override;
    void SetReadTap(ReadTap tap) override;
    ReadLimit* readLimit() override { return this; }
    Encryption* encryption() override { return this; }

    // ReadLimit; the budget is defaultTranscriptBudget() until set.
    qint64 budget() const override;
    void setBudget(qint64 bytes) override;
    void resume() override;
    void setWatcher(Watcher watcher) override;

    // Encryption.
    QString unavailable() const override;
    bool canStartTls() const override;
    void startTls() override;
    TlsDetails details() const override;
    bool upgraded() const override;
    void setReviewer(Reviewer reviewer) override;
    void answer(quint64 id, bool connectAnyway) override;

    // Shortest time between two DataArrival notifications while data trickles in (a flood that
    // fills the view's budget is announced at once); 0 delivers each as soon as it can.
    void setDeliveryInterval(int milliseconds);
    void setConnectTimeout(int milliseconds);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// Whether `text` is a port the socket control accepts: digits only, 1 to 65535.
bool isValidPortText(const QString& text);

}  // namespace tolvik
