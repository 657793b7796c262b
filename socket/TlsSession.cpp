/*
 * Runs the TLS handshake on a socket the socket control hands over, and keeps the user's
 * certificate exceptions across connections. start wires the socket's encrypted and sslErrors
 * signals and begins the handshake. Errors already covered by an exception are passed at once. Any
 * other errors pause the socket and become a question with a fresh id, which is asked from the
 * event loop. answer either reports the rejection or records the exception and resumes. drop cuts
 * the signals and withdraws a waiting question, so nothing more is reported for the old socket.
 */
#include "socket/TlsSession.h"

#include <QSslSocket>

#include "socket/RemoteHost.h"

namespace tolvik {

namespace {

// OpenSSL's words for a record that is not TLS at all: the peer answered in plaintext.
bool soundsLikePlaintext(const QString& text) {
    // A case-insensitive substring match. For example, text containing "Wrong Version Number"
    // gives true.
    for (const char* words : {"wrong version number", "packet length too long", "unknown protocol",
                              "record layer failure", "http request"})
        if (text.contains(QLatin1String(words), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace

TlsSession::TlsSession(QObject* context, Listener listener)
    : context_(context), listener_(std::move(listener)) {}

bool TlsSession::available() {
    // The backend check runs once per process, and later calls reuse that first answer.
    static const bool loaded = QSslSocket::supportsSsl();
    return loaded;
}

QString TlsSession::unavailableReason() {
    if (available()) return {};
    // Names the backends Qt found, or says none were found when the list is empty.
    const QStringList backends = QSslSocket::availableBackends();
    return QStringLiteral("TLS is not available: no TLS backend could be loaded (%1)")
        .arg(backends.isEmpty() ? QStringLiteral("none found")
                                : QStringLiteral("found: ") + backends.join(QStringLiteral(", ")));
}

void TlsSession::start(QSslSocket* socket, const QString& host, quint16 port) {
    // Clears the signals and any waiting question of a previous socket before the new one is
    // wired.
    drop();
    socket_ = socket;
    host_ = host;
    port_ = port;
    handshaking_ = true;
    letPass_.clear();
    // Each lambda compares its own socket with socket_, so a signal from a socket that was
    // replaced in the meantime is ignored. Using context_ as the receiver lets drop cut these
    // connections.
    QObject::connect(socket, &QSslSocket::encrypted, context_, [this, socket] {
        if (socket == socket_) finish();
    });
    QObject::connect(socket, &QSslSocket::sslErrors, context_,
                     [this, socket](const QList<QSslError>& errors) {
                         if (socket == socket_) onSslErrors(errors);
                     });
    socket->setSslConfiguration(clientConfiguration());
    socket->setPeerVerifyName(verificationName(host));
    // On errors the handshake stops until answer ignores them and calls resume.
    socket->setPauseMode(QAbstractSocket::PauseOnSslErrors);
    // Nothing is let pass in advance: an exception is matched against the server's own
    // certificate once it is known (onSslErrors).
    socket->ignoreSslErrors(QList<QSslError>{});
    socket->startClientEncryption();
}

void TlsSession::finish() {
    handshaking_ = false;
    if (listener_.encrypted) listener_.encrypted();
}

void TlsSession::drop() {
    // Removes every signal connection from the socket to context_, including the two made in
    // start.
    if (socket_) QObject::disconnect(socket_, nullptr, context_, nullptr);
    socket_ = nullptr;
    handshaking_ = false;
    pending_.clear();
    pendingLeaf_ = QSslCertificate();
    // Clearing questionId_ makes answer ignore any late reply to the withdrawn question. The
    // withdrawal itself is queued to the event loop.
    if (const quint64 id = std::exchange(questionId_, 0); id && reviewer_.withdraw) {
        QMetaObject::invokeMethod(
            context_,
            [this, id] {
                // Checked again, because the reviewer may change before the queued call runs.
                if (reviewer_.withdraw) reviewer_.withdraw(id);
            },
            Qt::QueuedConnection);
    }
}

void TlsSession::onSslErrors(const QList<QSslError>& errors) {
    // The server's own certificate is the key an exception is pinned to.
    const QSslCertificate leaf = socket_->peerCertificate();
    // Ignoring the errors inside the signal lets the handshake go on without pausing or asking.
    if (exceptions_.covers(host_, port_, leaf, errors)) {
        letPass_ = errors;
        socket_->ignoreSslErrors(errors);  // within the signal: the handshake goes on unpaused
        return;
    }
    pending_ = errors;
    pendingLeaf_ = leaf;
    CertificateQuestion question;
    // Ids count up from 1, so 0 always means no question is waiting. A newer question makes
    // answers to older ones stale.
    question.id = questionId_ = ++lastId_;
    question.host = host_;
    question.port = port_;
    question.errors = describe(errors);
    question.certificate = describe(socket_->peerCertificate());
    if (listener_.waitingForUser) listener_.waitingForUser(true);
    // Asked from the event loop, never from inside the socket's signal.
    QMetaObject::invokeMethod(
        context_, [this, question] { ask(question); }, Qt::QueuedConnection);
}

void TlsSession::ask(const CertificateQuestion& question) {
    // The question is stale if drop or a newer question changed questionId_ before this queued
    // call ran.
    if (question.id != questionId_) return;
    if (reviewer_.ask)
        reviewer_.ask(question);
    else
        answer(question.id, false);
}

void TlsSession::answer(quint64 id, bool connectAnyway) {
    // A zero, stale or repeated id, or a socket that is gone, makes the answer do nothing.
    if (id == 0 || id != questionId_ || !socket_) return;
    questionId_ = 0;
    const QList<QSslError> errors = std::exchange(pending_, {});
    // On rejection, the failure names every error, joined by semicolons, and the socket is not
    // resumed.
    if (!connectAnyway) {
        const QString words = describe(errors).join(QStringLiteral("; "));
        if (listener_.failed)
            listener_.failed(SocketError::make(
                SocketErrors::CertificateRejected,
                QStringLiteral("The certificate of %1 was not accepted: %2").arg(host_, words)));
        return;
    }
    // From now on, the same leaf with exactly these errors at this host and port passes without a
    // question.
    exceptions_.accept(host_, port_, std::exchange(pendingLeaf_, QSslCertificate()), errors);
    letPass_ = errors;
    if (listener_.waitingForUser) listener_.waitingForUser(false);
    socket_->ignoreSslErrors(errors);
    socket_->resume();
}

SocketError TlsSession::failure(QAbstractSocket::SocketError error, const QString& text) const {
    // A peer that hangs up mid-handshake is reported with a message of its own, before any check
    // of the text.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return SocketError::make(SocketErrors::TlsFailed,
                                 QStringLiteral("The connection closed during the TLS handshake"));
    if (soundsLikePlaintext(text))
        return SocketError::make(SocketErrors::TlsFailed,
                                 QStringLiteral("The server did not answer in TLS; it may speak "
                                                "plaintext on this port (%1)")
                                     .arg(text));
    return SocketError::make(SocketErrors::TlsFailed,
                             QStringLiteral("The TLS handshake failed: %1").arg(text));
}

TlsDetails TlsSession::details() const {
    // Details stay empty until the handshake has finished on a live socket.
    if (!socket_ || handshaking_) return {};
    return describe(*socket_, host_, letPass_);
}

}  // namespace tolvik
