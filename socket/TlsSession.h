#pragma once

#include <QAbstractSocket>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QSslError>
#include <functional>

#include "socket/TlsTrust.h"
#include "socket/Winsock.h"

class QSslSocket;

namespace tolvik {

// The TLS handshake of one connection at a time, and what outlives a connection: the user's
// answers to certificate questions, and the client configuration. The socket control hands it a
// connected QSslSocket and hears back when the connection is encrypted or the handshake failed;
// its reading, sending and notifications stay the socket control's.
//
// A certificate that does not verify pauses the handshake and is put to the reviewer; the
// connect time limit stops meanwhile (the user's thinking does not count) and starts over on
// Connect Anyway.
class TlsSession {
public:
    struct Listener {
        std::function<void()> encrypted;
        std::function<void(const SocketError&)> failed;
        std::function<void(bool waiting)> waitingForUser;
    };

    TlsSession(QObject* context, Listener listener);

    // Whether a TLS backend loaded; why not, in words, when none did.
    static bool available();
    static QString unavailableReason();

    // Begins the handshake on `socket`, verifying `host` (also sent as SNI unless an address),
    // without a fully qualified name's trailing dot.
    void start(QSslSocket* socket, const QString& host, quint16 port);
    // The connection is gone: a question waiting is withdrawn, and nothing more is reported.
    void drop();
    bool handshaking() const { return handshaking_; }
    // The error to report for a failure of the socket during the handshake.
    SocketError failure(QAbstractSocket::SocketError error, const QString& text) const;
    TlsDetails details() const;

    void setReviewer(Encryption::Reviewer reviewer) { reviewer_ = std::move(reviewer); }
    void answer(quint64 id, bool connectAnyway);

private:
    void onSslErrors(const QList<QSslError>& errors);
    void ask(const CertificateQuestion& question);
    void finish();

    QObject* context_;
    Listener listener_;
    Encryption::Reviewer reviewer_;
    TlsExceptions exceptions_;
    QPointer<QSslSocket> socket_;
    QString host_;
    quint16 port_ = 0;
    bool handshaking_ = false;
    QList<QSslError> letPass_;     // the errors accepted on this connection
    QList<QSslError> pending_;     // the errors of the question waiting
    QSslCertificate pendingLeaf_;  // and the server's certificate it shows
    quint64 questionId_ = 0;       // the question waiting, or 0
    quint64 lastId_ = 0;
};

}  // namespace tolvik
