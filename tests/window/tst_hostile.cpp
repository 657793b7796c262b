// Whatever a server sends or does, the real window keeps working and loses nothing.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "connection/Titles.h"
#include "encoding/Encoding.h"
#include "tests/fakes/HostileServer.h"
#include "tests/fakes/ProcessStats.h"
#include "tests/fakes/ResetPeer.h"
#include "tests/fakes/Wait.h"
#include "window/Form1.h"

using namespace tolvik;
using namespace tolvik::test;
using Mode = HostileServer::Mode;

namespace {

// The longest time the event loop went without running a 10 ms timer.
struct Heartbeat {
    QTimer timer;
    QElapsedTimer last;
    qint64 longest = 0;
    Heartbeat() {
        QObject::connect(&timer, &QTimer::timeout,
                         [this] { longest = qMax(longest, last.restart()); });
        last.start();
        timer.start(10);
    }
};

}  // namespace

class HostileTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Form1> form;

    void connectTo(quint16 port) {
        form->TxtIP->setText("127.0.0.1");
        form->TxtPort->setText(QString::number(port));
        QTest::mouseClick(form->CmdConnect, Qt::LeftButton);
    }
    bool waitFor(const std::function<bool()>& done, int ms = 20000) { return waitUntil(done, ms); }
    // The descriptor count once closing sockets have gone (it stops changing).
    qint64 settledDescriptors() {
        qint64 count = openHandles();
        for (int still = 0; still < 5;) {
            QTest::qWait(50);
            const qint64 now = openHandles();
            still = now == count ? still + 1 : 0;
            count = now;
        }
        return count;
    }
    bool offline() { return form->CmdConnect->isEnabled() && !form->Frame3->isEnabled(); }

private slots:
    void init() {
        form = std::make_unique<Form1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() { form.reset(); }

    void modes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("whole");  // every byte sent is shown, not just a prefix of it
        QTest::newRow("garbage") << int(Mode::Garbage) << qint64(512 * 1024) << Titles::Connected
                                 << true;
        QTest::newRow("16 MiB line")
            << int(Mode::HugeLine) << qint64(16 << 20) << Titles::Connected << true;
        // Each line is a paragraph of the box: a flood of them must come in small enough pieces.
        QTest::newRow("768 KiB of empty lines")
            << int(Mode::EmptyLines) << qint64(768 * 1024) << Titles::Connected << true;
        QTest::newRow("drip") << int(Mode::Drip) << qint64(1500) << Titles::Connected << true;
        QTest::newRow("reset midway")
            << int(Mode::ResetMidway) << qint64(512 * 1024) << Titles::Disconnected << false;
        QTest::newRow("half close")
            << int(Mode::HalfClose) << qint64(64 * 1024) << Titles::Disconnected << true;
        QTest::newRow("silent") << int(Mode::Silent) << qint64(0) << Titles::Connected << true;
        QTest::newRow("close at once")
            << int(Mode::CloseAtOnce) << qint64(0) << Titles::Disconnected << true;
    }

    void modes() {
        QFETCH(int, mode);
        QFETCH(qint64, size);
        QFETCH(QString, title);
        QFETCH(bool, whole);
#ifdef Q_OS_WIN
        if (mode == int(Mode::ResetMidway)) QSKIP(kResetsUnderWine);
#endif
        HostileServer server(Mode(mode), size);
        Heartbeat beat;
        connectTo(server.port());
        QVERIFY(waitFor([&] { return server.finished(); }));
        if (title == Titles::Disconnected)
            QVERIFY(waitFor([&] { return form->windowTitle() == title; }));
        // Every byte is shown: one that is no part of a whole UTF-8 character as a stand-in of its
        // own; a character cut short at the end waits while the connection is open.
        const QByteArray sent = server.sent();
        QString expected;
        utf8().decode(sent, expected, title == Titles::Connected);
        if (whole)
            QVERIFY(waitFor([&] { return form->TxtData->model().length() == expected.size(); }));
        QTest::qWait(100);  // nothing more comes
        QCOMPARE(form->windowTitle(), title);
        QCOMPARE(offline(), title == Titles::Disconnected);
        if (whole) {
            QVERIFY(form->TxtData->model().text() == expected);  // QCOMPARE would print megabytes
        } else {
            // A reset may drop what the kernel held; what is shown is the start of what was sent,
            // byte for byte (a stand-in is its byte again), a character cut there included.
            QByteArray shown;
            QCOMPARE(utf8().encode(form->TxtData->model().text(), shown), -1);
            QVERIFY(!shown.isEmpty());
            QVERIFY(sent.startsWith(shown));
        }
        // The window answered input all along and still does. Under Wine the first TLS-capable
        // socket of the process loads Qt's schannel backend inside the connect's event, which
        // took 3.0-3.4 s there (first in this test: the garbage); the bound holds on Linux.
#ifdef Q_OS_WIN
        if (mode != int(Mode::Garbage))
#endif
            QVERIFY2(beat.longest < 1000, qPrintable(QString::number(beat.longest)));
        QTest::keyClicks(form->TxtPort, "9");
        QVERIFY(form->TxtPort->text().endsWith(u'9'));
    }

    // What the box shows of bytes that are not all UTF-8: one that is no part of a whole
    // character shows as a stand-in of its own, never as U+FFFD, a byte order mark as U+FEFF; a
    // character cut short waits for its rest while the connection is open and shows byte by
    // byte once it has ended. Read back, the text is the bytes that came.
    void everyByteIsShown_data() {
        QTest::addColumn<QByteArrayList>("writes");
        QTest::addColumn<bool>("close");          // the peer closes after the last write
        QTest::addColumn<QString>("firstShown");  // after the first write
        QTest::addColumn<QString>("shown");
        const auto raw = [](std::initializer_list<uchar> bytes) {
            QString text;
            for (uchar b : bytes) text += rawByte(b);
            return text;
        };
        // clang-format off
        QTest::newRow("Latin-1 byte")           << QByteArrayList{"caf\xE9\r\n"}         << false << "caf" + raw({0xE9}) + "\r\n" << "caf" + raw({0xE9}) + "\r\n";
        QTest::newRow("telnet negotiation")     << QByteArrayList{"\xFF\xFB\x01"}         << false << raw({0xFF, 0xFB, 0x01})       << raw({0xFF, 0xFB, 0x01});
        QTest::newRow("byte order mark")        << QByteArrayList{"\xEF\xBB\xBFhi"}       << false << QStringLiteral("\uFEFFhi")     << QStringLiteral("\uFEFFhi");
        QTest::newRow("overlong NUL")           << QByteArrayList{"a\xC0\x80z"}          << false << "a" + raw({0xC0, 0x80}) + "z" << "a" + raw({0xC0, 0x80}) + "z";
        QTest::newRow("U+FFFD itself")          << QByteArrayList{"\xEF\xBF\xBD"}         << false << QStringLiteral("\uFFFD")       << QStringLiteral("\uFFFD");
        QTest::newRow("cut between writes")     << QByteArrayList{"ab\xE2\x82", "\xAC!"} << false << "ab"                         << QStringLiteral("ab\u20AC!");
        QTest::newRow("cut short at the close") << QByteArrayList{"ab\xE2\x82"}          << true  << "ab"                         << "ab" + raw({0xE2, 0x82});
        // clang-format on
    }
    void everyByteIsShown() {
        QFETCH(QByteArrayList, writes);
        QFETCH(bool, close);
        QFETCH(QString, firstShown);
        QFETCH(QString, shown);
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connectTo(server.serverPort());
        QVERIFY(waitFor([&] { return form->windowTitle() == Titles::Connected; }));
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
        QTcpSocket* peer = server.nextPendingConnection();
        QVERIFY(peer);
        const auto boxShows = [&](const QString& text) {
            if (!waitFor([&] { return form->TxtData->model().text() == text; }, 5000)) return false;
            QTest::qWait(50);  // and nothing more comes
            return form->TxtData->model().text() == text;
        };
        QByteArray sent;
        for (qsizetype i = 0; i < writes.size(); ++i) {
            peer->write(writes[i]);
            peer->flush();
            sent += writes[i];
            if (i == 0) QVERIFY(boxShows(firstShown));
        }
        if (close) peer->disconnectFromHost();
        QVERIFY(boxShows(shown));
        QByteArray readBack;
        QCOMPARE(utf8().encode(shown, readBack), -1);
        QCOMPARE(readBack, sent);
    }

    // Disconnect in the middle of a flood: nothing of that connection arrives afterwards.
    void abandonedFloodStaysSilent() {
        HostileServer server(Mode::Garbage, 32 << 20);
        connectTo(server.port());
        QVERIFY(waitFor([&] { return form->TxtData->model().length() > 0; }));
        QTest::mouseClick(form->CmdDisconnect, Qt::LeftButton);
        const QString shown = form->TxtData->model().text();
        QTest::qWait(300);
        QCOMPARE(form->windowTitle(), Titles::Disconnected);
        QVERIFY(form->TxtData->model().text() == shown);
    }

    void tenThousandLinesArriveInOrder() {
        HostileServer server(Mode::Echo, 0);
        connectTo(server.port());
        QVERIFY(waitFor([&] { return form->windowTitle() == Titles::Connected; }));
        QByteArray expected;
        for (int i = 0; i < 10000; ++i) {
            const QString line = QString("line %1 \u00e9").arg(i);
            expected += line.toUtf8() + "\r\n";
            form->Combo1->setEditText(line);
            QTest::keyClick(form->Combo1, Qt::Key_Return);
        }
        QVERIFY(waitFor([&] { return server.received().size() >= expected.size(); }));
        QVERIFY(server.received() == expected);
        QCOMPARE(form->Combo1->count(), 10000);
    }

    void tenMebibytesOfUtf8InRandomPieces() {
        QByteArray payload;
        QRandomGenerator rng(9);
        const char* words[] = {"caf\xc3\xa9 ", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "line\r\n", "x"};
        while (payload.size() < (10 << 20)) payload += words[rng.bounded(5)];
        HostileServer server(payload);
        connectTo(server.port());
        const QString expected = QString::fromUtf8(payload);
        QVERIFY(waitFor([&] { return form->TxtData->model().length() == expected.size(); }, 60000));
        QVERIFY(form->TxtData->model().text() == expected);
    }

    // Many connections, and many requests abandoned while pending, leave nothing behind.
    void churnLeavesNothingBehind() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        connect(&server, &QTcpServer::newConnection, this, [&] {
            while (QTcpSocket* peer = server.nextPendingConnection()) {
                connect(peer, &QTcpSocket::disconnected, peer, &QObject::deleteLater);
                connect(peer, &QTcpSocket::readyRead, peer,
                        [peer] { peer->write(peer->readAll()); });
            }
        });
        form->TxtIP->setText("127.0.0.1");
        form->TxtPort->setText(QString::number(server.serverPort()));
        auto cycle = [&](int i) {
            QTest::mouseClick(form->CmdConnect, Qt::LeftButton);
            if (!waitFor([&] { return form->windowTitle() == Titles::Connected; }, 5000))
                return false;
            const QString line = QString::number(i);
            form->Combo1->setEditText(line);
            QTest::mouseClick(form->Command1, Qt::LeftButton);
            if (!waitFor([&] { return form->TxtData->model().text() == line + "\r\n"; }, 5000))
                return false;
            QTest::mouseClick(form->CmdDisconnect, Qt::LeftButton);
            return true;
        };
        for (int i = 0; i < 50; ++i) QVERIFY(cycle(i));  // warm up caches and pools
        const qint64 fdsBefore = settledDescriptors(), memoryBefore = residentKiB();
        for (int i = 0; i < 1000; ++i) QVERIFY2(cycle(i), qPrintable(QString::number(i)));

        for (int i = 0; i < 100; ++i) QTest::mouseClick(form->CmdConnect, Qt::LeftButton);
        QVERIFY(waitFor([&] { return form->windowTitle() == Titles::Connected; }));
        QTest::mouseClick(form->CmdDisconnect, Qt::LeftButton);
        QCOMPARE(settledDescriptors(), fdsBefore);
        const qint64 growth = residentKiB() - memoryBefore;
#if !defined(__SANITIZE_ADDRESS__)
        // Under AddressSanitizer freed memory waits in its quarantine, so resident memory grows
        // by design; its leak checker stands in for this check there.
        QVERIFY2(growth < 4096, qPrintable(QString("grew by %1 KiB").arg(growth)));
#endif
        qInfo(
            "1000 cycles and 100 abandoned requests: %lld descriptors before and after, RSS %+lld "
            "KiB",
            fdsBefore, growth);
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setFont(Form1::applicationFont());
    HostileTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_hostile.moc"
