/*
 * Turns what a peer sent about a TLS connection into plain text and shows it in two dialogs.
 * visibleField escapes characters that could hide or reorder text and can cut out the middle.
 * describeCertificate builds labelled lines from it, folded when a limit is set, and
 * describeDetails reuses it unlimited for each numbered chain entry. CertificateDialog shows host,
 * errors and a fixed-width certificate block with Cancel as default, and ConnectionDetailsDialog
 * puts the description in a read-only editor.
 */
#include "window/TlsDialogs.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tolvik {

namespace {

QString when(const QDateTime& time) {
    // Shown in UTC; an invalid time, such as a null one, reads "unknown".
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'"))
                          : QStringLiteral("unknown");
}

// Characters that would move or reorder what follows them: bidirectional marks, embeddings,
// overrides and isolates, and the line and paragraph separators.
bool movesText(char16_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

QString hex(char16_t c, int digits) {
    // Upper-case hex padded to `digits`: 0x1B with 2 gives "1B", 0x202E with 4 gives "202E".
    return QString::number(c, 16).toUpper().rightJustified(digits, u'0');
}

// A value in lines of at most `width` characters, the later ones indented by `indent` spaces.
QString folded(const QString& value, qsizetype width, qsizetype indent) {
    QString text;
    // Each chunk after the first starts a new line of `indent` spaces; a 100-character value at
    // width 48 gives lines of 48, 48 and 4. An empty value gives an empty string.
    for (qsizetype at = 0; at < value.size(); at += width) {
        if (at > 0) text += u'\n' + QString(indent, u' ');
        text += QStringView(value).mid(at, width);
    }
    return text;
}

// Fixed-width lines of a certificate: as long as a fingerprint's line of 16 bytes ("AB:" each).
constexpr qsizetype kFoldWidth = 16 * 3;

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text format, so server-chosen values never render as rich text; mouse selection lets
    // them be copied.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The dialog never grows past the screen it opens on, so its buttons stay in reach.
void fitScreen(QDialog* dialog) {
    const QScreen* screen = dialog->parentWidget() ? dialog->parentWidget()->screen()
                                                   : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize room = screen->availableGeometry().size();
    dialog->setMaximumSize(room);
    dialog->resize(dialog->sizeHint().boundedTo(room));
}

}  // namespace

QString visibleField(const QString& text, qsizetype limit) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The backslash is doubled first, so an escape written here can be told from a backslash
        // the peer sent: the two characters backslash and n show as \\n, while a real line feed
        // shows as \n. CR and the C1 range also become \xHH, such as \x0D.
        if (u == u'\\')
            shown += QStringLiteral("\\\\");
        else if (u == u'\n')
            shown += QStringLiteral("\\n");
        else if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            shown += QStringLiteral("\\x") + hex(u, 2);
        else if (movesText(u))
            shown += QStringLiteral("\\u") + hex(u, 4);
        else
            shown += c;
    }
    if (limit <= 0 || shown.size() <= limit) return shown;
    // The ellipsis takes one place and the rest is split with the odd one at the end: a limit of
    // 200 keeps 99 characters, the ellipsis and the last 100.
    const qsizetype head = (limit - 1) / 2;
    const qsizetype tail = limit - 1 - head;
    return shown.first(head) + QChar(0x2026) + shown.last(tail);
}

// The fingerprint in lines of 16 bytes, the later ones aligned under the first.
QString fingerprint(const QString& sha256, const QString& indent) {
    const QString label = QStringLiteral("SHA-256: ");
    // Later lines are indented by the indent plus the label's 9 characters, so the hex stays in
    // one column.
    return indent + label + folded(sha256, kFoldWidth, indent.size() + label.size());
}

QString describeCertificate(const CertificateInfo& c, const QString& indent, qsizetype limit) {
    // A field as shown: escaped, and in the dialog also shortened and folded to a block's width.
    const auto field = [&](const QString& label, const QString& value) {
        // With no limit the value is neither shortened nor folded, while the fingerprint is folded
        // in every case.
        const QString shown = visibleField(value, limit);
        return indent + label +
               (limit > 0 ? folded(shown, kFoldWidth, indent.size() + label.size()) : shown) +
               u'\n';
    };
    return field(QStringLiteral("Subject: "), c.subject) +
           field(QStringLiteral("Issuer: "), c.issuer) + indent + QStringLiteral("Valid from: ") +
           when(c.validFrom) + u'\n' + indent + QStringLiteral("Valid until: ") +
           when(c.validUntil) + u'\n' + fingerprint(visibleField(c.sha256, limit), indent);
}

QString describeDetails(const TlsDetails& details) {
    if (!details.encrypted) return QStringLiteral("The connection is not encrypted.");
    // Protocol and cipher go in as given; only the verification text is escaped.
    QString text = QStringLiteral("Protocol: ") + details.protocol + u'\n' +
                   QStringLiteral("Cipher: ") + details.cipher + u'\n' +
                   QStringLiteral("Verification: ") + visibleField(details.verification, 0) +
                   u'\n' + QStringLiteral("Certificate chain:");
    for (qsizetype i = 0; i < details.chain.size(); ++i) {
        // The number is right-aligned in two places, so " 1. " is four wide. The certificate is
        // described with four spaces of indent, and those first four are cut off, so its first
        // line follows the number and the rest line up under it.
        const QString numbered = QStringLiteral("%1. ").arg(i + 1, 2);
        text += u'\n' + numbered +
                describeCertificate(details.chain[i], QString(numbered.size(), u' '), 0)
                    .sliced(numbered.size());
    }
    return text;
}

CertificateDialog::CertificateDialog(const CertificateQuestion& q, QWidget* parent)
    : QDialog(parent), id_(q.id) {
    setWindowTitle(tr("Certificate Not Verified"));
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(plainLabel(tr("The certificate of %1, port %2, could not be verified:")
                                     .arg(visibleField(q.host, kFieldLimit))
                                     .arg(q.port),
                                 this));
    QStringList errors;
    for (const QString& error : q.errors)
        errors << QStringLiteral("\u2022 ") + visibleField(error, kFieldLimit);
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
    // Enter presses Cancel even while Connect Anyway has focus, since that button is not
    // auto-default.
    anyway_->setAutoDefault(false);
    cancel_->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    cancel_->setFocus();
    // Called last, so the size hint counts every widget added above.
    fitScreen(this);
}

ConnectionDetailsDialog::ConnectionDetailsDialog(const TlsDetails& details, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("Connection Details"));
    auto* layout = new QVBoxLayout(this);
    view_ = new QPlainTextEdit(describeDetails(details), this);
    view_->setReadOnly(true);
    view_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    view_->setMinimumSize(480, 240);
    view_->resize(600, 320);
    layout->addWidget(view_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    fitScreen(this);
}

QString ConnectionDetailsDialog::text() const { return view_->toPlainText(); }

}  // namespace tolvik
