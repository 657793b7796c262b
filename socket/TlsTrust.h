#pragma once

#include <QHash>
#include <QList>
#include <QSslConfiguration>
#include <QSslError>
#include <functional>

#include "socket/Winsock.h"

class QSslCertificate;

class QSslSocket;

namespace tolvik {

// The client configuration: the system's trusted certificates, plus those named by OpenSSL's
// environment convention, SSL_CERT_FILE (a file of PEM certificates) and SSL_CERT_DIR (folders of
// them, separated by the platform's list separator), so that a user or a test can add an
// authority without touching the system's store. The environment is read once, by the first call
// of either function.
//
// With authorities added, Qt can no longer look the system's ones up on demand and they must all
// be loaded, which takes a few hundred milliseconds: prepareClientConfiguration() starts that on
// a thread of its own when TLS is first wanted, so that nothing freezes the window for it, and a
// run that never uses TLS never pays for it. clientConfiguration() waits for it.
void prepareClientConfiguration();
bool clientConfigurationReady();
QSslConfiguration clientConfiguration();
// Loads the configuration again on its thread, as if TLS were first wanted now, after `first` has
// run there. For tests of what happens while the authorities load.
void reloadClientConfiguration(std::function<void()> first = {});

// The server certificates the user accepted in spite of their errors, for this run of the program
// only. An exception is pinned to the server's own certificate (the one the user was shown), not
// to whichever certificate of the chain an error names: another certificate under the same root
// is asked about again.
class TlsExceptions {
public:
    // The user let exactly `errors` pass for the server certificate `leaf` at `host` and `port`.
    void accept(const QString& host, quint16 port, const QSslCertificate& leaf,
                const QList<QSslError>& errors);
    // Whether `leaf` at `host` and `port` was accepted with exactly `errors`.
    bool covers(const QString& host, quint16 port, const QSslCertificate& leaf,
                const QList<QSslError>& errors) const;

private:
    static QString key(const QString& host, quint16 port, const QSslCertificate& leaf);
    static QStringList identify(const QList<QSslError>& errors);
    QHash<QString, QStringList> accepted_;
};

CertificateInfo describe(const QSslCertificate& certificate);
QStringList describe(const QList<QSslError>& errors);
// What the socket negotiated; `accepted` are the errors the user let pass on it.
TlsDetails describe(const QSslSocket& socket, const QString& host,
                    const QList<QSslError>& accepted);

}  // namespace tolvik
