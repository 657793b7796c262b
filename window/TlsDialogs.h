#pragma once

#include <QDialog>

#include "socket/Winsock.h"

class QPlainTextEdit;
class QPushButton;

namespace tolvik {

// Asks whether to go on with a certificate that did not verify: the host, the errors in words,
// and the certificate (subject, issuer, validity, SHA-256 fingerprint). Cancel is the default
// and Escape's; "Connect Anyway" (Alt+A) accepts. Everything the server chose shows as plain
// text, never as markup.
class CertificateDialog : public QDialog {
    Q_OBJECT
public:
    CertificateDialog(const CertificateQuestion& question, QWidget* parent);
    quint64 questionId() const { return id_; }
    QPushButton* connectAnywayButton() const { return anyway_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    quint64 id_;
    QPushButton* anyway_;
    QPushButton* cancel_;
};

// What the connection negotiated: TLS version, cipher, verification, the certificate chain, as
// text that can be selected and copied.
class ConnectionDetailsDialog : public QDialog {
    Q_OBJECT
public:
    ConnectionDetailsDialog(const TlsDetails& details, QWidget* parent);
    QString text() const;

private:
    QPlainTextEdit* view_;
};

// The details as lines of text, the certificate chain last.
QString describeDetails(const TlsDetails& details);
QString describeCertificate(const CertificateInfo& certificate, const QString& indent = {});

}  // namespace tolvik
