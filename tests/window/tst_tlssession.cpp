// TLS through the real window: quick connect to tls://, the certificate question, Start TLS in
// the command line, and the connection's details. The test authority is trusted through
// SSL_CERT_FILE.
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include "connection/Titles.h"
#include "tests/fakes/TlsPeer.h"
#include "tests/fakes/Wait.h"
#include "window/Form1.h"

using namespace tolvik;
using namespace tolvik::test;

// Each test gets a new window from init() and loses it in cleanup(); the helpers drive that window
// as a user would.
class TlsSessionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Form1> form;

    // Polls through waitUntil with 10000 as its limit, and returns false if the title never comes,
    // so that a QVERIFY fails.
    bool titleBecomes(const QString& title) {
        return waitUntil([&] { return form->windowTitle() == title; }, 10000);
    }
    // Types the entry into the quick-connect field and presses Return in it.
    void quickConnect(const QString& entry) {
        form->TxtQConnect->setText(entry);
        QTest::keyClick(form->TxtQConnect, Qt::Key_Return);
    }
    // The actions of a menu by their text, without mnemonics.
    static QAction* action(QMenu* menu, const QString& text) {
        // The '&' is removed before comparing, so a label such as "Connect &Anyway" matches its
        // plain text; the first match wins.
        for (QAction* a : menu->actions())
            if (a->text().remove('&') == text) return a;
        // No action has that text; some callers QVERIFY the result before using it.
        return nullptr;
    }
    std::unique_ptr<QMenu> boxMenu() {
        // The menu is wrapped in a unique_ptr, so it is deleted when the caller's scope ends.
        return std::unique_ptr<QMenu>(form->TxtData->createContextMenu());
    }
    // The command line's menu, as the right button opens it.
    QMenu* commandLineMenu() {
        QWidget* edit = form->Combo1->lineEdit();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                edit->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(edit, &event);
        // The menu that the event opened is the active popup; this is null if none opened.
        return qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }

private slots:
    void initTestCase() {
        // With no reason returned, the test authority is trusted and every test runs; otherwise
        // the whole case is skipped.
        if (const char* why = trustTestAuthority()) QSKIP(why);
    }
    void init() {
        form = std::make_unique<Form1>();
        form->show();
        // Waiting until the window is exposed lets key and mouse clicks reach it.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    // Destroying the window ends its connection before the next test's peer is made.
    void cleanup() { form.reset(); }

    void quickConnectTlsAndDetails() {
        TlsPeer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        std::unique_ptr<QMenu> plain = boxMenu();
        // Before any connection, Connection Details is offered but disabled.
        QVERIFY(!action(plain.get(), "Connection Details\u2026")->isEnabled());

        quickConnect("tls://localhost:" + peer.port());
        QCOMPARE(form->TxtIP->text(), QString("tls://localhost"));
        QCOMPARE(form->TxtPort->text(), peer.port());
        // The title is checked right after Return, before the peer has accepted.
        QCOMPARE(form->windowTitle(), Titles::Connecting);
        QSslSocket* server = peer.next();
        QVERIFY(server);
        QVERIFY(titleBecomes(Titles::Connected));
        QVERIFY(waitUntil([&] { return server->isEncrypted(); }));
        form->Combo1->setText("EHLO me");
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        // Nine bytes are "EHLO me" and the CR LF that the command line adds.
        QCOMPARE(receive(server, 9), QByteArray("EHLO me\r\n"));

        std::unique_ptr<QMenu> menu = boxMenu();
        QAction* details = action(menu.get(), "Connection Details\u2026");
        QVERIFY(details && details->isEnabled());
        details->trigger();
        auto* dialog = form->findChild<ConnectionDetailsDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        // "TLS 1." matches whichever 1.x version was negotiated.
        QVERIFY2(dialog->text().contains("Protocol: TLS 1."), qPrintable(dialog->text()));
        // The certificate is verified because initTestCase trusted the test authority.
        QVERIFY(dialog->text().contains("Verification: Verified"));
        QVERIFY(dialog->text().contains("Subject: localhost"));
        QVERIFY(dialog->text().contains("Issuer: Tolvik Test Authority"));
        QVERIFY(dialog->text().contains("SHA-256: "));
        dialog->close();

        // The command line offers no upgrade on an encrypted connection.
        QMenu* lineMenu = commandLineMenu();
        QVERIFY(lineMenu);
        QAction* start = action(lineMenu, "Start TLS");
        QVERIFY(start && !start->isEnabled());
        lineMenu->close();
    }

    // The question names the host and the errors; Cancel (Escape) ends in the Error title and
    // Connect Anyway (Alt+A) connects; the answer holds for the host and port.
    void certificateQuestion() {
        TlsPeer peer(QStringLiteral("self"));
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        quickConnect("tls://localhost:" + peer.port());
        // The question comes only after the handshake finds the errors, so the test waits for it
        // to exist and then to be visible.
        QVERIFY(waitUntil([&] { return form->certificateQuestion() != nullptr; }));
        CertificateDialog* q = form->certificateQuestion();
        QVERIFY(waitUntil([&] { return q->isVisible(); }));
        // Cancel is the default button, so Return declines the certificate.
        QVERIFY(q->cancelButton()->isDefault());
        QCOMPARE(q->cancelButton()->text(), QString("Cancel"));
        QCOMPARE(q->connectAnywayButton()->text(), QString("Connect &Anyway"));
        QString shown;
        for (QLabel* label : q->findChildren<QLabel*>()) shown += label->text() + '\n';
        QVERIFY2(shown.contains("localhost, port " + peer.port()), qPrintable(shown));
        QVERIFY(shown.contains("self-signed", Qt::CaseInsensitive));
        QVERIFY(shown.contains("SHA-256: "));
        // While the question waits, the connection is neither made nor failed.
        QCOMPARE(form->windowTitle(), Titles::Connecting);
        QTest::keyClick(q, Qt::Key_Escape);
        QVERIFY(titleBecomes(Titles::ConnectionError));

        // Cancel stored no answer, so the same host and port are asked about again.
        QTest::mouseClick(form->CmdQConnect, Qt::LeftButton);  // the same fields again
        QVERIFY(waitUntil([&] { return form->certificateQuestion() != nullptr; }));
        q = form->certificateQuestion();
        QVERIFY(waitUntil([&] { return q->isVisible(); }));
        // Alt+A matches the mnemonic of "Connect &Anyway".
        QTest::keyClick(q, Qt::Key_A, Qt::AltModifier);
        QVERIFY(titleBecomes(Titles::Connected));
        std::unique_ptr<QMenu> menu = boxMenu();
        action(menu.get(), "Connection Details\u2026")->trigger();
        auto* dialog = form->findChild<ConnectionDetailsDialog*>();
        // An accepted but unverified certificate is reported as not verified.
        QVERIFY(dialog->text().contains("Verification: Not verified"));

        QTest::mouseClick(form->CmdDisconnect, Qt::LeftButton);
        // The earlier answer holds for this host and port, so the reconnect goes straight to
        // Connected.
        QTest::mouseClick(form->CmdConnect, Qt::LeftButton);  // asked no more
        QVERIFY(titleBecomes(Titles::Connected));
        QVERIFY(!form->certificateQuestion());
    }

    // Disconnect while the question waits takes it away.
    void disconnectWithdrawsTheQuestion() {
        TlsPeer peer(QStringLiteral("expired"));
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        quickConnect("tls://localhost:" + peer.port());
        QVERIFY(waitUntil([&] { return form->certificateQuestion() != nullptr; }));
        // The modal dialog blocks mouse clicks on the form, so the handler is called directly.
        form->handlers().CmdDisconnect_Click();  // the dialog is window-modal; the handler runs
        QVERIFY(waitUntil([&] { return form->certificateQuestion() == nullptr; }));
        // A short wait lets a late title change show before the title is checked.
        QTest::qWait(100);
        // Withdrawing the question ends in Disconnected, not in the Error title.
        QCOMPARE(form->windowTitle(), Titles::Disconnected);
    }

    // Start TLS from the command line: its menu, and Ctrl+T.
    void startTlsInTheCommandLine() {
        for (const bool byMenu :
             {false, true}) {  // keys first: a closed menu stays active offscreen
            TlsPeer peer(QStringLiteral("server"), false);
            QVERIFY(peer.listen(QHostAddress::LocalHost));
            quickConnect("localhost:" + peer.port());
            QSslSocket* server = peer.next();
            QVERIFY(server);
            QVERIFY(titleBecomes(Titles::Connected));
            if (byMenu) {
                QMenu* menu = commandLineMenu();
                QVERIFY(menu);
                QAction* start = action(menu, "Start TLS");
                QVERIFY(start && start->isEnabled());
                QCOMPARE(start->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
                start->trigger();
                menu->close();
                // Waits until no popup is left active after the menu closes.
                QTRY_VERIFY(!QApplication::activePopupWidget());
            } else {
                form->activateWindow();
                // Ctrl+T is a shortcut, so it reaches the line only while the window is active.
                QVERIFY(QTest::qWaitForWindowActive(form.get()));
                form->Combo1->setFocus();
                // Checked first, so that a failure points at the connection's state rather than at
                // the key.
                QVERIFY(form->Winsock1().encryption()->canStartTls());
                QTest::keyClick(form->Combo1->lineEdit(), Qt::Key_T, Qt::ControlModifier);
                // Ctrl+T was taken as the shortcut, so no T reached the line.
                QCOMPARE(form->Combo1->text(), QString());  // no T typed
            }
            // The client has asked for TLS; this starts the server's side of the handshake.
            TlsPeer::startTls(server);
            QVERIFY2(waitUntil([&] { return server->isEncrypted(); }), byMenu ? "menu" : "key");
            // The client's side must report encryption as well, and the title stays Connected
            // through the upgrade.
            QVERIFY(waitUntil([&] { return form->Winsock1().encryption()->details().encrypted; }));
            QCOMPARE(form->windowTitle(), Titles::Connected);
        }
    }
};

// QTEST_MAIN makes the full application that the window and dialogs need.
QTEST_MAIN(TlsSessionTest)
#include "tst_tlssession.moc"
