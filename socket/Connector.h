#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QList>
#include <QObject>

class QHostInfo;
class QSocketNotifier;
class QTimer;

namespace tolvik {

// Makes the one TCP connection of a connection request: resolves the host (an address literal
// needs no lookup), then connects to each address once, in the order the resolver gives them,
// until one answers. A refusal, a reset or an unreachable address moves on to the next; when
// none is left, the last failure is the outcome. Exactly one of connected() or failed() follows
// start(), never from inside it; abort() or the destructor ends the attempt with neither.
//
// The connect is ours, a non-blocking connect() per address watched by a QSocketNotifier, rather
// than QAbstractSocket::connectToHost, because Qt 6.4 takes an ECONNRESET from connect() for an
// attempt still under way and connects again on the same descriptor: one request made up to 540
// connections to a peer that resets each one, which a server's rate limiter rightly takes for a
// flood. The connected descriptor goes to the Qt socket (setSocketDescriptor), which a TLS
// socket takes as well.
//
// A connection the peer has already reset when it is made counts as a reset of that address,
// so a connection reported is one the kernel still had then.
class Connector : public QObject {
    Q_OBJECT
public:
    explicit Connector(QObject* parent = nullptr);
    ~Connector() override;

    void start(const QString& host, quint16 port);
    void abort();
    // Closes a descriptor this gave out that nobody took over.
    static void closeDescriptor(qintptr descriptor);

signals:
    // The connection is made; the receiver owns `descriptor` from here on.
    void connected(qintptr descriptor);
    void failed(QAbstractSocket::SocketError error, const QString& description);

private:
    void resolved(const QHostInfo& info);
    void tryNext();
    void watch(qintptr descriptor);
    void finishAttempt();
    void note(int error);
    void dropNotifiers();
    void closeAttempt();
    void fail();

    quint16 port_ = 0;
    QList<QHostAddress> addresses_;
    qsizetype next_ = 0;
    qintptr descriptor_ = -1;  // the attempt under way, or -1
    QSocketNotifier* writable_ = nullptr;
    QTimer* failedYet_ = nullptr;  // Windows: looks for a failed connect (see watch())
    QAbstractSocket::SocketError lastError_ = QAbstractSocket::HostNotFoundError;
    QString lastDescription_;
    quint64 generation_ = 0;  // counts start() and abort(): a failure queued before is dropped
};

}  // namespace tolvik
