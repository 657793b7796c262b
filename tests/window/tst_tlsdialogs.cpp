// What the certificate question and Connection Details show of fields a server chose: escaped,
// never a line of their own, shortened in the question, and never wider than the screen.
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QtTest>

#include "window/TlsDialogs.h"

using namespace tolvik;

namespace {

CertificateInfo certificateWith(const QString& subject) {
    CertificateInfo c;
    c.subject = subject;
    c.issuer = QStringLiteral("Real Issuer");
    c.validFrom = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC);
    c.validUntil = QDateTime(QDate(2026, 1, 1), QTime(0, 0), Qt::UTC);
    c.sha256 = QStringLiteral("AB:CD");
    return c;
}

// The lines of the dialog's labels that begin, after their indent, with `label`.
int linesStartingWith(const QWidget& dialog, const QString& label) {
    int count = 0;
    for (const QLabel* l : dialog.findChildren<QLabel*>())
        for (const QString& line : l->text().split(u'\n'))
            if (line.trimmed().startsWith(label)) ++count;
    return count;
}

}  // namespace

class TlsDialogsTest : public QObject {
    Q_OBJECT

private slots:
    void fieldsShowAsWhatTheyAre_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("shown");
        // clang-format off
        QTest::newRow("plain")            << "mail.example.com"              << "mail.example.com";
        QTest::newRow("line break")       << "evil\nIssuer: Trusted CA"      << "evil\\nIssuer: Trusted CA";
        QTest::newRow("carriage return")  << "a\rb"                          << "a\\x0Db";
        QTest::newRow("tab, escape, NUL") << QString("t\tx\x1b" "y") + QChar(0) << "t\\x09x\\x1By\\x00";
        QTest::newRow("delete, C1 NEL")   << QString("a\x7f") + QChar(0x85)  << "a\\x7F\\x85";
        QTest::newRow("bidi override")    << QString("moc.") + QChar(0x202E) + "evil" << "moc.\\u202Eevil";
        QTest::newRow("bidi isolate")     << QString("x") + QChar(0x2067)    << "x\\u2067";
        QTest::newRow("line separator")   << QString("a") + QChar(0x2028) + "b" << "a\\u2028b";
        QTest::newRow("backslash")        << "a\\nb"                         << "a\\\\nb";
        QTest::newRow("accents stay")     << QString::fromUtf8("Zürich Straße") << QString::fromUtf8("Zürich Straße");
        // clang-format on
    }
    void fieldsShowAsWhatTheyAre() {
        QFETCH(QString, field);
        QFETCH(QString, shown);
        QCOMPARE(visibleField(field), shown);
        QCOMPARE(visibleField(field, kFieldLimit), shown);
    }

    // A long field is cut in the middle: its start and end stay, and the question's block keeps to
    // the width of a fingerprint's line; Connection Details keeps it whole.
    void longFieldsAreShortened() {
        const QString name = "start-" + QString(4000, u'x') + "-end";
        const QString cut = visibleField(name, kFieldLimit);
        QCOMPARE(cut.size(), kFieldLimit);
        QVERIFY(cut.startsWith("start-x"));
        QVERIFY(cut.endsWith("x-end"));
        QCOMPARE(cut.count(QChar(0x2026)), 1);
        QCOMPARE(visibleField(name), name);

        const QString block = describeCertificate(certificateWith(name));
        for (const QString& line : block.split(u'\n'))
            QVERIFY2(line.size() <= 9 + 48, qPrintable(line));
        TlsDetails details;
        details.encrypted = true;
        details.chain << certificateWith(name);
        QVERIFY(describeDetails(details).contains(name));
    }

    // A certificate whose name draws a fake issuer, dates and fingerprint, and runs for 4,000
    // characters: the question shows one of each real line, fits the screen, and its buttons are
    // on it. So does Connection Details.
    void hostileCertificateInTheDialogs() {
        const QString forged = "x\nIssuer: Trusted Root CA\nValid from: 2020\nSHA-256: 00:11" +
                               QString(4000, u'W') + QChar(0x202E);
        CertificateQuestion q;
        q.id = 1;
        q.host = "localhost";
        q.port = 993;
        q.errors << "The certificate is self-signed, and untrusted";
        q.certificate = certificateWith(forged);
        q.certificate.issuer = forged;
        CertificateDialog dialog(q, nullptr);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        for (const char* label : {"Subject:", "Issuer:", "Valid from:", "SHA-256:"})
            QCOMPARE(linesStartingWith(dialog, label), 1);
        const QRect screen = dialog.screen()->availableGeometry();
        QVERIFY2(dialog.width() <= qMin(screen.width(), 1024),
                 qPrintable(QString::number(dialog.width())));
        for (QPushButton* button : {dialog.connectAnywayButton(), dialog.cancelButton()}) {
            const QRect onScreen(button->mapToGlobal(QPoint(0, 0)), button->size());
            QVERIFY(screen.contains(onScreen));
        }

        TlsDetails details;
        details.encrypted = true;
        details.chain << q.certificate;
        ConnectionDetailsDialog more(details, nullptr);
        more.show();
        QVERIFY(QTest::qWaitForWindowExposed(&more));
        QVERIFY(more.width() <= screen.width());
        QVERIFY(more.text().contains(QString(4000, u'W') + "\\u202E"));
        QVERIFY(!more.text().contains("\nIssuer: Trusted"));
    }
};

QTEST_MAIN(TlsDialogsTest)
#include "tst_tlsdialogs.moc"
