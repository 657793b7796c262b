// The real window with the real socket control against a server on 127.0.0.1.
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QToolTip>
#include <QtTest>

#include "connection/Titles.h"
#include "encoding/Encoding.h"
#include "socket/ReadPacer.h"
#include "socket/TcpWinsock.h"
#include "socket/TextBudget.h"
#include "tests/fakes/Wait.h"
#include "window/Form1.h"

using namespace tolvik;

class SessionTest : public QObject {
    Q_OBJECT

    QTcpServer server;
    std::unique_ptr<Form1> form;
    QString port() const { return QString::number(server.serverPort()); }

    QTcpSocket* accept() {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000)) return nullptr;
        return server.nextPendingConnection();
    }
    bool titleBecomes(const QString& title) {
        return QTest::qWaitFor([&] { return form->windowTitle() == title; }, 5000);
    }
    bool boxShows(const QString& text) {
        return QTest::qWaitFor([&] { return form->TxtData->model().text() == text; }, 5000);
    }
    bool offline() {
        return form->CmdConnect->isEnabled() && !form->CmdDisconnect->isEnabled() &&
               !form->Frame3->isEnabled();
    }
    bool connected() {
        return !form->CmdConnect->isEnabled() && form->CmdDisconnect->isEnabled() &&
               form->Frame3->isEnabled();
    }
    QTcpSocket* connectWithButton() {
        form->TxtIP->setText("127.0.0.1");
        form->TxtPort->setText(port());
        QTest::mouseClick(form->CmdConnect, Qt::LeftButton);
        if (form->windowTitle() != Titles::Connecting) return nullptr;
        if (!titleBecomes(Titles::Connected)) return nullptr;
        return accept();
    }
    // The bytes the socket control holds of the current connection.
    qsizetype receivedSize() {
        ReceivedData data;
        form->Winsock1().PeekData(data);
        return data.size;
    }
    bool caretAtEnd() {
        const TranscriptBox* box = form->TxtData;
        return !box->editor().hasSelection() &&
               box->editor().caretPosition() == box->model().length();
    }

private slots:
    void init() {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        form = std::make_unique<Form1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() {
        form.reset();
        server.close();
    }

    void connectButtonThenPeerCloses() {
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        QVERIFY(connected());
        peer->disconnectFromHost();
        QVERIFY(titleBecomes(Titles::Disconnected));
        QVERIFY(offline());
    }

    // The next connection to the server, the event loop running meanwhile (the window's timers
    // too); null when none comes within `ms`.
    QTcpSocket* nextConnection(int ms) {
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, ms)) return nullptr;
        return server.nextPendingConnection();
    }

    // "Always Stay Connected": a server that hangs up is connected to again, with the titles of
    // a connect request, after 1 s and then 2 s. Disconnect ends it for good, and so does
    // unchecking the box during a wait.
    void alwaysStayConnected() {
        QStringList titles;
        connect(form.get(), &QWidget::windowTitleChanged, this,
                [&](const QString& t) { titles << t; });
        QTest::mouseClick(form->Check3, Qt::LeftButton, {}, QPoint(4, 6));
        QVERIFY(form->Check3->isChecked());
        form->TxtQConnect->setText("127.0.0.1:" + port());
        QTest::keyClick(form->TxtQConnect, Qt::Key_Return);
        QTcpSocket* peer = accept();
        QVERIFY(peer && titleBecomes(Titles::Connected));
        QElapsedTimer clock;
        for (const qint64 wait : {1000, 2000}) {
            peer->disconnectFromHost();
            QVERIFY(titleBecomes(Titles::Disconnected));
            clock.start();
            peer = nextConnection(5000);
            QVERIFY(peer);
            QVERIFY(titleBecomes(Titles::Connected));
            QVERIFY2(clock.elapsed() >= wait * 0.8 - 50 && clock.elapsed() < wait * 1.2 + 1000,
                     qPrintable(QString::number(clock.elapsed())));
            QVERIFY(connected());
        }
        QCOMPARE(titles, (QStringList{Titles::Connecting, Titles::Connected, Titles::Disconnected,
                                      Titles::Connecting, Titles::Connected, Titles::Disconnected,
                                      Titles::Connecting, Titles::Connected}));
        QTest::mouseClick(form->CmdDisconnect, Qt::LeftButton);
        QVERIFY(titleBecomes(Titles::Disconnected));
        QVERIFY(!nextConnection(2500));

        QTest::keyClick(form->TxtQConnect, Qt::Key_Return);  // connected again by the user
        peer = nextConnection(5000);
        QVERIFY(peer && titleBecomes(Titles::Connected));
        peer->disconnectFromHost();
        QVERIFY(titleBecomes(Titles::Disconnected));
        QTest::mouseClick(form->Check3, Qt::LeftButton, {}, QPoint(4, 6));
        QVERIFY(!form->Check3->isChecked());
        QVERIFY(!nextConnection(2500));
        QCOMPARE(form->windowTitle(), Titles::Disconnected);
    }

    // The command line's menu item `path` ("Line Ending/LF"), as the right button opens it.
    void chooseInCommandMenu(const QString& path) {
        QLineEdit* edit = form->Combo1->lineEdit();
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                edit->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(edit, &event);
        QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        QVERIFY(menu);
        QAction* found = nullptr;
        for (const QString& step : path.split(u'/')) {
            found = nullptr;
            for (QAction* a : menu->actions())
                if (a->text().remove(u'&') == step) found = a;
            QVERIFY2(found, qPrintable(step));
            if (found->menu()) menu = found->menu();
        }
        found->trigger();
        QApplication::activePopupWidget()->close();
    }

    // The sending side through the real window: a control character from the menu, a line
    // ending, escapes, and a bad escape refused with a tooltip.
    void sendingForDeviceConsoles() {
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        form->Combo1->setText("kept");
        chooseInCommandMenu("Send Control Character/Ctrl+C (ETX)");
        QCOMPARE(test::receive(peer, 1), QByteArray("\x03"));
        QCOMPARE(form->Combo1->text(), QString("kept"));
        QCOMPARE(form->windowTitle(), Titles::Connected);

        chooseInCommandMenu("Line Ending/LF");
        chooseInCommandMenu("Interpret Backslash Escapes");
        form->Combo1->setText("a\\x00b\\xFF\\e");
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        QCOMPARE(test::receive(peer, 6), QByteArray("a\0b\xFF\x1b\n", 6));
        QCOMPARE(form->windowTitle(), Titles::DataSent);

        form->Combo1->setText("x\\q");
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        QCOMPARE(form->Combo1->text(), QString("x\\q"));
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), QString("Unknown escape \\q at character 2"));
        QTest::qWait(100);
        QCOMPARE(peer->bytesAvailable(), 0);
    }

    void disconnectButton() {
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        QTest::mouseClick(form->CmdDisconnect, Qt::LeftButton);
        QCOMPARE(form->windowTitle(), Titles::Disconnected);
        QVERIFY(offline());
        QVERIFY(QTest::qWaitFor([&] { return peer->state() != QAbstractSocket::ConnectedState; },
                                5000));
        QTest::qWait(100);
        QCOMPARE(form->windowTitle(), Titles::Disconnected);  // nothing follows the close
    }

    void closedPortShowsConnectionError() {
        const QString closed = port();
        server.close();
        form->TxtIP->setText("127.0.0.1");
        form->TxtPort->setText(closed);
        QTest::mouseClick(form->CmdConnect, Qt::LeftButton);
        QVERIFY(titleBecomes(Titles::ConnectionError));
        QVERIFY(offline());
    }

    void commandLineSendsExactBytes() {
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        QTest::keyClicks(form->Combo1, "HELP");
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        QCOMPARE(form->windowTitle(), Titles::DataSent);
        QCOMPARE(form->Combo1->currentText(), QString());
        QCOMPARE(form->Combo1->count(), 1);
        QCOMPARE(form->Combo1->itemText(0), QString("HELP"));
        QTest::keyClick(form->Combo1, Qt::Key_Return);  // an empty line is CR LF alone
        QTest::keyClicks(form->Combo1, " x ");
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QCOMPARE(form->Combo1->currentText(), QString(" x "));
        QCOMPARE(form->Combo1->count(), 2);
        const QByteArray expected = "HELP\r\n\r\n x \r\n";
        QCOMPARE(test::receive(peer, expected.size()), expected);
    }

    // A message pasted into the command line after DATA, by Ctrl+V and by the menu's Paste, goes
    // out line by line with CR LF, in one piece; the field shows each break as a mark, and the
    // history keeps the block, which sends the same lines again.
    void pastedBlockGoesLineByLine() {
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        const QString block = "Subject: test\nFrom: a@example.org\n\nbody line\n.";
        const QByteArray wire = "Subject: test\r\nFrom: a@example.org\r\n\r\nbody line\r\n.\r\n";
        QApplication::clipboard()->setText(block);
        form->Combo1->setFocus();
        QTest::keyClick(form->Combo1, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(form->Combo1->currentText(), QString(block).replace(u'\n', QChar(kBreakMark)));
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        QCOMPARE(form->windowTitle(), Titles::DataSent);
        QCOMPARE(test::receive(peer, wire.size()), wire);
        QCOMPARE(form->Combo1->count(), 1);
        QCOMPARE(form->Combo1->itemText(0), QString(block).replace(u'\n', QChar(kBreakMark)));

        QApplication::clipboard()->setText("one\r\ntwo\r\n");
        std::unique_ptr<QMenu> menu(form->Combo1->lineEdit()->createStandardContextMenu());
        for (QAction* action : menu->actions())
            if (action->text().startsWith("&Paste")) action->trigger();
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        QCOMPARE(test::receive(peer, 10), QByteArray("one\r\ntwo\r\n"));

        form->Combo1->setCurrentIndex(0);  // the first block, from the history
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        QCOMPARE(test::receive(peer, wire.size()), wire);
    }

    // A flood past the memory budget: reading pauses and a notice at the bottom of the box says
    // so, the title stays, lines still go out; Resume reads on, and in the end the box shows
    // every byte sent, and Disconnect works as always.
    void floodPastTheBudget() {
        ReadLimit* limit = form->Winsock1().readLimit();
        QVERIFY(limit);
        limit->setBudget(2 << 20);
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        const QByteArray line = "00000000 the quick brown fox jumps over the lazy dog 0123\r\n";
        const QByteArray payload = line.repeated((6 << 20) / line.size());
        peer->write(payload);
        NoticeBar* notice = form->TxtData->notice();
        QVERIFY(QTest::qWaitFor([&] { return notice->isVisible(); }, 10000));
        QVERIFY(notice->text().startsWith("Reading paused at "));
        QCOMPARE(notice->button()->text(), QString("Resume"));
        QCOMPARE(form->windowTitle(), Titles::Connected);
        QVERIFY(notice->geometry().bottom() < form->TxtData->height());
        QVERIFY(form->TxtData->viewport()->geometry().bottom() < notice->geometry().top());
        const qsizetype held = receivedSize();
        QVERIFY(held > 0);
        QVERIFY(held + TextBudget::kBytesPerBreak * countBreakBytes(payload.first(held)) <=
                (2 << 20));
        QVERIFY(QTest::qWaitFor([&] { return form->TxtData->model().length() == held; }, 5000));
        QTest::qWait(100);  // reading waits: no more comes
        QCOMPARE(receivedSize(), held);
        QVERIFY(form->TxtData->model().text() == QString::fromLatin1(payload.first(held)));
        QTest::keyClicks(form->Combo1, "NOOP");
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        QCOMPARE(test::receive(peer, 6), QByteArray("NOOP\r\n"));

        for (int click = 0; click < 10 && form->TxtData->model().length() < payload.size();
             ++click) {
            const qsizetype before = form->TxtData->model().length();
            QTest::mouseClick(notice->button(), Qt::LeftButton);
            const auto grewAndStopped = [&] {
                const qsizetype now = form->TxtData->model().length();
                return now > before && (notice->isVisible() || now == payload.size());
            };
            QVERIFY(QTest::qWaitFor(grewAndStopped, 10000));
        }
        QVERIFY(boxShows(QString::fromLatin1(payload)));
        QTest::mouseClick(form->CmdDisconnect, Qt::LeftButton);
        QCOMPARE(form->windowTitle(), Titles::Disconnected);
    }

    void refusedSendAfterAnErrorKeepsTheLine() {
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        // The quick-connect box closes the open connection and asks for one that will fail;
        // the command line stays enabled.
        form->TxtQConnect->setEditText("127.0.0.1:0");
        QTest::keyClick(form->TxtQConnect, Qt::Key_Return);
        QVERIFY(titleBecomes(Titles::ConnectionError));
        QVERIFY(connected());
        QTest::keyClicks(form->Combo1, "HELP");
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        QCOMPARE(form->Combo1->currentText(), QString("HELP"));
        QCOMPARE(form->Combo1->count(), 0);
        QCOMPARE(form->windowTitle(), Titles::ConnectionError);
        QTest::mouseClick(form->CmdDisconnect, Qt::LeftButton);
        QVERIFY(offline());
    }

    void incomingView() {
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        peer->write("abc");
        QVERIFY(boxShows("abc"));
        QVERIFY(caretAtEnd());
        // The user moves the caret and selects; the next arrival puts the caret at the end.
        form->TxtData->editor().select(0, 2);
        QVERIFY(!caretAtEnd());
        peer->write("def<b>x</b><img src=y>\r\n");
        QVERIFY(boxShows("abcdef<b>x</b><img src=y>\r\n"));
        QVERIFY(caretAtEnd());
        QCOMPARE(form->TxtData->layout().visibleRows(),
                 (QStringList{"abcdef<b>x</b><img src=y>", ""}));
        const QByteArray euro = "\xE2\x82\xAC";
        peer->write(euro.left(1));
        peer->flush();
        QTest::qWait(50);
        peer->write(euro.mid(1));
        QVERIFY(boxShows("abcdef<b>x</b><img src=y>\r\n" + QString::fromUtf8(euro)));
        QCOMPARE(form->windowTitle(), Titles::Connected);  // arrivals set no title

        // The transcript stays after the close and gives way to the next connection's data.
        peer->disconnectFromHost();
        QVERIFY(titleBecomes(Titles::Disconnected));
        QCOMPARE(form->TxtData->model().text(),
                 "abcdef<b>x</b><img src=y>\r\n" + QString::fromUtf8(euro));
        QTcpSocket* next = connectWithButton();
        QVERIFY(next);
        QVERIFY(form->TxtData->model().text().startsWith("abcdef"));
        next->write("220 ready\r\n");
        QVERIFY(boxShows("220 ready\r\n"));
    }

    // One encoding both ways: chosen in the box, it reads what came before and what comes after,
    // and the command line's lines go out in it.
    void oneEncodingBothWays() {
        QTcpSocket* peer = connectWithButton();
        QVERIFY(peer);
        peer->write("caf\xE9\r\n");
        QVERIFY(boxShows("caf" + QString(rawByte(0xE9)) + "\r\n"));  // not UTF-8: the byte itself
        form->TxtData->setEncoding(*encodingById("latin-1"));
        QVERIFY(boxShows(QString::fromUtf8("caf\u00e9\r\n")));
        peer->write("na\xEFve\r\n");
        QVERIFY(boxShows(QString::fromUtf8("caf\u00e9\r\nna\u00efve\r\n")));
        form->Combo1->setText(QString::fromUtf8("d\u00e9j\u00e0"));
        QTest::keyClick(form->Combo1, Qt::Key_Return);
        QCOMPARE(test::receive(peer, 6), QByteArray("d\xE9j\xE0\r\n"));
    }

    // The typical exchange: quick connect by typing, two lines out, answers in, server hangs up.
    void quickConnectEndToEnd() {
        form->TxtQConnect->setFocus();
        QTest::keyClicks(form->TxtQConnect, "127.0.0.1:" + port());
        QTest::keyClick(form->TxtQConnect, Qt::Key_Return);
        QCOMPARE(form->windowTitle(), Titles::Connecting);
        QCOMPARE(form->TxtIP->text(), QString("127.0.0.1"));
        QCOMPARE(form->TxtPort->text(), port());
        QCOMPARE(form->TxtQConnect->count(), 1);
        QCOMPARE(form->TxtQConnect->currentText(), "127.0.0.1:" + port());
        QVERIFY(titleBecomes(Titles::Connected));
        QTcpSocket* peer = accept();
        QVERIFY(peer);
        peer->write("220 hello\r\n");
        QVERIFY(boxShows("220 hello\r\n"));

        form->Combo1->setFocus();
        QByteArray got;
        for (const char* line : {"EHLO me", "QUIT"}) {
            QTest::keyClicks(form->Combo1, line);
            QTest::keyClick(form->Combo1, Qt::Key_Return);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    got += peer->readAll();
                    return got.endsWith(QByteArray(line) + "\r\n");
                },
                5000));
            peer->write("250 " + QByteArray(line) + "\r\n");
        }
        QCOMPARE(got, QByteArray("EHLO me\r\nQUIT\r\n"));
        QVERIFY(boxShows("220 hello\r\n250 EHLO me\r\n250 QUIT\r\n"));
        peer->disconnectFromHost();
        QVERIFY(titleBecomes(Titles::Disconnected));
        QVERIFY(offline());
        QCOMPARE(form->TxtData->model().text(),
                 QString("220 hello\r\n250 EHLO me\r\n250 QUIT\r\n"));

        // The button reconnects to the fields; the history picks the entry back.
        QTest::mouseClick(form->CmdQConnect, Qt::LeftButton);
        QVERIFY(titleBecomes(Titles::Connected));
        QCOMPARE(form->TxtQConnect->count(), 1);
    }

    void invalidQuickConnect() {
        form->TxtQConnect->setFocus();
        QTest::keyClicks(form->TxtQConnect, "localhost");
        QTest::keyClick(form->TxtQConnect, Qt::Key_Return);
        QCOMPARE(form->windowTitle(), Titles::InvalidQuickConnect);
        QCOMPARE(form->TxtQConnect->count(), 0);
        QCOMPARE(form->TxtIP->text(), QString());
    }

    void exitDuringAnAttemptAndWhileConnected() {
        form->TxtIP->setText("127.0.0.1");
        form->TxtPort->setText(port());
        QTest::mouseClick(form->CmdConnect, Qt::LeftButton);
        QTest::mouseClick(form->CmdExit, Qt::LeftButton);
        QVERIFY(form->ending());
        QTest::qWait(200);
        QCOMPARE(form->windowTitle(), Titles::Connecting);
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setFont(Form1::applicationFont());
    SessionTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_session.moc"
