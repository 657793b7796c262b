#include "window/TlsDialogs.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvik {

namespace {

QString when(const QDateTime& time) {
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))
                          : QStringLiteral("unknown");
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

// The fingerprint in lines of 16 bytes, the later ones aligned under the first.
QString fingerprint(const QString& sha256, const QString& indent) {
    constexpr qsizetype kLine = 16 * 3;  // "AB:" a byte
    const QString label = QStringLiteral("SHA-256: ");
    QString text = indent + label;
    for (qsizetype at = 0; at < sha256.size(); at += kLine) {
        if (at > 0) text += u'\n' + indent + QString(label.size(), u' ');
        text += QStringView(sha256).mid(at, kLine);
    }
    return text;
}

QString describeCertificate(const CertificateInfo& c, const QString& indent) {
    return indent + QStringLiteral("Subject: ") + c.subject + u'\n' + indent +
           QStringLiteral("Issuer: ") + c.issuer + u'\n' + indent + QStringLiteral("Valid from: ") +
           when(c.validFrom) + u'\n' + indent + QStringLiteral("Valid until: ") +
           when(c.validUntil) + u'\n' + fingerprint(c.sha256, indent);
}

QString describeDetails(const TlsDetails& details) {
    if (!details.encrypted) return QStringLiteral("The connection is not encrypted.");
    QString text = QStringLiteral("Protocol: ") + details.protocol + u'\n' +
                   QStringLiteral("Cipher: ") + details.cipher + u'\n' +
                   QStringLiteral("Verification: ") + details.verification + u'\n' +
                   QStringLiteral("Certificate chain:");
    for (qsizetype i = 0; i < details.chain.size(); ++i) {
        const QString numbered = QStringLiteral("%1. ").arg(i + 1, 2);
        text += u'\n' + numbered +
                describeCertificate(details.chain[i], QString(numbered.size(), u' '))
                    .sliced(numbered.size());
    }
    return text;
}

CertificateDialog::CertificateDialog(const CertificateQuestion& q, QWidget* parent)
    : QDialog(parent), id_(q.id) {
    setWindowTitle(tr("Certificate Not Verified"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plainLabel(
        tr("The certificate of %1, port %2, could not be verified:").arg(q.host).arg(q.port),
        this));
    QStringList errors;
    for (const QString& error : q.errors) errors << QStringLiteral("\u2022 ") + error;
    layout->addWidget(plainLabel(errors.join(u'\n'), this));
    QLabel* certificate = plainLabel(describeCertificate(q.certificate), this);
    certificate->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    certificate->setWordWrap(false);  // a block of fixed lines; the dialog takes their width
    layout->addWidget(certificate);
    layout->addWidget(plainLabel(
        tr("Connect anyway only if you know why this certificate cannot be verified. The "
           "choice holds for this host and port until Tolvik ends."),
        this));
    auto* buttons = new QDialogButtonBox(this);
    anyway_ = buttons->addButton(tr("Connect &Anyway"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QDialogButtonBox::Cancel);
    cancel_->setText(tr("Cancel"));
    anyway_->setAutoDefault(false);
    cancel_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    cancel_->setFocus();
}

ConnectionDetailsDialog::ConnectionDetailsDialog(const TlsDetails& details, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Connection Details"));
    auto* layout = new QVBoxLayout(this);
    view_ = new QPlainTextEdit(describeDetails(details), this);
    view_->setReadOnly(true);
    view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setMinimumSize(600, 320);
    layout->addWidget(view_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString ConnectionDetailsDialog::text() const { return view_->toPlainText(); }

}  // namespace tolvik
