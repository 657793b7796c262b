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

// What the certificate question shows of a field taken from a certificate, at most about this
// many characters.
inline constexpr qsizetype kFieldLimit = 200;

// A field that came from the peer as it is shown: a backslash doubled, a line break as \n, other
// control characters as \xHH, characters that move or reorder text (bidirectional controls, line
// and paragraph separators) as \uHHHH; longer than `limit` (when above 0), cut in the middle
// with an ellipsis.
QString visibleField(const QString& text, qsizetype limit = 0);

// The details as lines of text, the certificate chain last, every field in full.
QString describeDetails(const TlsDetails& details);
// A certificate as lines of text; with a `limit`, each field is shortened to it and folded into
// lines no wider than the fingerprint's, for the question's fixed-width block.
QString describeCertificate(const CertificateInfo& certificate, const QString& indent = {},
                            qsizetype limit = kFieldLimit);

}  // namespace tolvik
