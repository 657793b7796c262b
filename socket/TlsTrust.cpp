/*
 * Builds the client TLS configuration once, possibly on a thread of its own, and hands it out
 * through a shared future that every caller waits on. prepareClientConfiguration decides between a
 * background load and a deferred one. clientConfiguration blocks until the result is there, and
 * reloadClientConfiguration waits for any load in progress before starting another. TlsExceptions
 * stores the user's accepted certificates, keyed by host, port and the leaf's digest, against a
 * normalized list of errors. The describe overloads turn certificates, errors and a negotiated
 * socket into the words shown to the user.
 */
#include "socket/TlsTrust.h"

#include <QCoreApplication>
#include <QDir>
#include <QSslCertificate>
#include <QSslCipher>
#include <QSslSocket>
#include <future>

#include "socket/RemoteHost.h"

namespace tolvik {

namespace {

// Unset or empty variables contribute nothing. Every file in each listed folder is read as PEM.
QList<QSslCertificate> fromEnvironment() {
    QList<QSslCertificate> found;
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (!file.isEmpty()) found += QSslCertificate::fromPath(file, QSsl::Pem);
    const QString dirs = qEnvironmentVariable("SSL_CERT_DIR");
    // Empty parts are skipped, so "a::b" with ':' as the separator yields only the folders a and
    // b.
    for (const QString& dir : dirs.split(QDir::listSeparator(), Qt::SkipEmptyParts))
        found += QSslCertificate::fromPath(QDir(dir).filePath(QStringLiteral("*")), QSsl::Pem,
                                           QSslCertificate::PatternSyntax::Wildcard);
    return found;
}

QString protocolName(QSsl::SslProtocol protocol) {
    switch (protocol) {
        case QSsl::TlsV1_2:
            return QStringLiteral("TLS 1.2");
        case QSsl::TlsV1_3:
            return QStringLiteral("TLS 1.3");
        case QSsl::DtlsV1_2:
            return QStringLiteral("DTLS 1.2");
        default:
            // Any other protocol is named by its numeric enum value.
            return QStringLiteral("an older protocol (%1)").arg(int(protocol));
    }
}

QString joined(const QStringList& parts) { return parts.join(QStringLiteral(", ")); }

}  // namespace

namespace {

QSslConfiguration makeClientConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Verification of the peer is required, starting from Qt's defaults.
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    const QList<QSslCertificate> extra = fromEnvironment();
    // Setting the list turns off Qt's loading of the system's store on demand: give it both.
    if (!extra.isEmpty())
        configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    return configuration;
}

std::shared_future<QSslConfiguration>& prepared() {
    // Default-constructed, this future is invalid until a load is started, so valid() means a load
    // has begun.
    static std::shared_future<QSslConfiguration> configuration;
    return configuration;
}

// Makes the configuration on a thread of its own.
void loadInBackground(std::function<QSslConfiguration()> make) {
    // The backend is loaded on the calling thread before the worker thread uses Qt's TLS.
    QSslSocket::supportsSsl();  // Qt loads its TLS backend on the main thread only
    // Assigning here replaces any earlier future, which is why reload waits for the old one first.
    prepared() = std::async(std::launch::async, std::move(make)).share();
    // A static initializer runs only once, so the teardown wait is registered once however many
    // loads start.
    static const bool waits = [] {
        // The thread uses Qt: it must be done before the application object goes.
        qAddPostRoutine([] {
            if (prepared().valid()) prepared().wait();
        });
        return true;
    }();
    Q_UNUSED(waits);
}

}  // namespace

void prepareClientConfiguration() {
    // Once a future exists, later calls return at once, and the environment is not read again.
    if (prepared().valid()) return;  // the main thread's alone: no other thread calls this
    const bool added =
        qEnvironmentVariableIsSet("SSL_CERT_FILE") || qEnvironmentVariableIsSet("SSL_CERT_DIR");
    // Without a TLS backend there is nothing to load, and no thread is started for it.
    if (added && QSslSocket::supportsSsl())
        loadInBackground(makeClientConfiguration);
    else
        prepared() = std::async(std::launch::deferred, makeClientConfiguration).share();
}

void reloadClientConfiguration(std::function<void()> first) {
    // The previous load's thread finishes before its future is overwritten.
    if (prepared().valid()) prepared().wait();
    loadInBackground([first = std::move(first)] {
        if (first) first();
        return makeClientConfiguration();
    });
}

bool clientConfigurationReady() {
    prepareClientConfiguration();
    // A zero wait only polls. The result is true when the load has finished or was deferred.
    return prepared().wait_for(std::chrono::seconds(0)) != std::future_status::timeout;
}

QSslConfiguration clientConfiguration() {
    prepareClientConfiguration();
    return prepared().get();
}

QString TlsExceptions::key(const QString& host, quint16 port, const QSslCertificate& leaf) {
    // The key is three lines: the lowercased verification name, the port in decimal, and the
    // leaf's SHA-256 in hex.
    return verificationName(host).toLower() + u'\n' + QString::number(port) + u'\n' +
           QString::fromLatin1(leaf.digest(QCryptographicHash::Sha256).toHex());
}

// Each error as its kind and the fingerprint of the certificate it names, in a fixed order.
QStringList TlsExceptions::identify(const QList<QSslError>& errors) {
    QStringList ids;
    for (const QSslError& error : errors)
        ids << QString::number(int(error.error())) + u':' +
                   QString::fromLatin1(
                       error.certificate().digest(QCryptographicHash::Sha256).toHex());
    // Sorting and removing duplicates let the same errors in another order, or repeated, still
    // compare equal.
    ids.sort();
    ids.removeDuplicates();
    return ids;
}

void TlsExceptions::accept(const QString& host, quint16 port, const QSslCertificate& leaf,
                           const QList<QSslError>& errors) {
    accepted_[key(host, port, leaf)] = identify(errors);
}

bool TlsExceptions::covers(const QString& host, quint16 port, const QSslCertificate& leaf,
                           const QList<QSslError>& errors) const {
    // A server with no certificate is never covered, so it is always asked about.
    if (leaf.isNull()) return false;
    const auto known = accepted_.constFind(key(host, port, leaf));
    // The lists must match exactly: a subset or superset of the accepted errors asks again.
    return known != accepted_.cend() && *known == identify(errors);
}

CertificateInfo describe(const QSslCertificate& certificate) {
    CertificateInfo info;
    info.subject = certificate.subjectDisplayName();
    // When the display name is empty, the common names are joined with commas instead.
    if (info.subject.isEmpty())
        info.subject = joined(certificate.subjectInfo(QSslCertificate::CommonName));
    info.issuer = certificate.issuerDisplayName();
    info.validFrom = certificate.effectiveDate();
    info.validUntil = certificate.expiryDate();
    const QByteArray digest = certificate.digest(QCryptographicHash::Sha256);
    // The fingerprint is written as uppercase hex bytes separated by colons.
    info.sha256 = QString::fromLatin1(digest.toHex(':').toUpper());
    return info;
}

QStringList describe(const QList<QSslError>& errors) {
    QStringList words;
    for (const QSslError& error : errors) words << error.errorString();
    return words;
}

TlsDetails describe(const QSslSocket& socket, const QString& host,
                    const QList<QSslError>& accepted) {
    TlsDetails details;
    details.encrypted = socket.isEncrypted();
    // An unencrypted socket yields only encrypted set to false, with every other field left empty.
    if (!details.encrypted) return details;
    details.protocol = protocolName(socket.sessionProtocol());
    const QSslCipher cipher = socket.sessionCipher();
    details.cipher = cipher.name();
    // The bit count is appended only when it is reported as positive.
    if (cipher.usedBits() > 0)
        details.cipher += QStringLiteral(" (%1 bits)").arg(cipher.usedBits());
    for (const QSslCertificate& certificate : socket.peerCertificateChain())
        details.chain << describe(certificate);
    // No errors let pass means the chain verified for this host.
    if (accepted.isEmpty())
        details.verification =
            QStringLiteral(
                "Verified: the certificate is valid for %1 and issued by a trusted "
                "authority.")
                .arg(host);
    else
        details.verification =
            QStringLiteral("Not verified. You chose to connect anyway in spite of: %1")
                .arg(describe(accepted).join(QStringLiteral("; ")));
    return details;
}

}  // namespace tolvik
