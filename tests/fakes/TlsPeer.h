#pragma once

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QtTest>

#include "tests/fakes/Wait.h"

namespace tolvik::test {

// A certificate of tests/fakes/certs with its key and the rest of its file as its chain: "server"
// (localhost, signed by the test authority), "other" (other.example), "expired", "self"
// (self-signed), "pin-a" and "pin-b" (localhost, two keys under one untrusted root).
inline QSslConfiguration serverConfiguration(const QString& name) {
    const QString base = QStringLiteral(TOLVIK_TEST_CERTS "/") + name;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(QSslCertificate::fromPath(base + ".pem"));
    QFile key(base + ".key");
    if (key.open(QIODevice::ReadOnly))
        configuration.setPrivateKey(QSslKey(&key, QSsl::Ec, QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

inline QString testAuthority() { return QStringLiteral(TOLVIK_TEST_CERTS "/ca.pem"); }

// Why TLS cannot be tested here, or null; when it can, the test authority is trusted from now on
// (through SSL_CERT_FILE, as a user would add one).
inline const char* trustTestAuthority() {
    if (!QSslSocket::supportsSsl()) return "no TLS backend here";
#ifdef Q_OS_WIN
    // Qt's schannel backend over Wine's schannel (GnuTLS) fails the handshake with "Decryption
    // has failed" and then crashes; TLS is tested on Linux only.
    return "TLS under Wine's schannel fails (real Windows untested)";
#else
    qputenv("SSL_CERT_FILE", testAuthority().toLocal8Bit());
    return nullptr;
#endif
}

// A loopback server whose connections are TLS sockets on the server side, in plaintext until
// startTls() (or at once, with `immediate`). It keeps each connection for the test to drive.
class TlsPeer : public QTcpServer {
public:
    explicit TlsPeer(const QString& certificate = QStringLiteral("server"), bool immediate = true)
        : configuration_(serverConfiguration(certificate)), immediate_(immediate) {}

    // The next connection, once it has come; null after `ms`.
    QSslSocket* next(int ms = 5000) {
        waitUntil([&] { return !waiting_.isEmpty(); }, ms);
        return waiting_.isEmpty() ? nullptr : waiting_.takeFirst();
    }
    static void startTls(QSslSocket* socket) { socket->startServerEncryption(); }
    QString port() const { return QString::number(serverPort()); }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(configuration_);
        socket->setSocketDescriptor(descriptor);
        if (immediate_) startTls(socket);
        waiting_ << socket;
    }

private:
    QSslConfiguration configuration_;
    bool immediate_;
    QList<QSslSocket*> waiting_;
};

}  // namespace tolvik::test
