// The socket control against a real server on 127.0.0.1 with a system-chosen port.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "socket/Failure.h"
#include "socket/TcpWinsock.h"
#include "tests/fakes/HungPort.h"
#include "tests/fakes/Wait.h"

using namespace tolvik;
using namespace tolvik::test;

namespace {

// Records notifications in order; at each DataArrival it peeks, as the incoming view does.
class Recorder : public WinsockEvents {
public:
    explicit Recorder(Winsock& s) : sock(s) {}
    Winsock& sock;
    QStringList notes;
    QStringList peeks;
    void OnConnect() override { notes << "Connect"; }
    void OnClose() override { notes << "Close"; }
    void OnError(const SocketError& e) override {
        notes << "Error(" + QString::number(e.number) + ")";
    }
    void OnDataArrival(qint32) override {
        notes << "DataArrival";
        QString text;
        sock.PeekData(text);
        peeks << text;
    }
    bool waitFor(const QString& note, int ms = 5000) {
        return QTest::qWaitFor([&] { return notes.contains(note); }, ms);
    }
};

}  // namespace

class TcpWinsockTest : public QObject {
    Q_OBJECT
    QTcpServer server;
    QString port() const { return QString::number(server.serverPort()); }
    QTcpSocket* accept() {
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000)) return nullptr;
        return server.nextPendingConnection();
    }
    // Lets the event loop run, so that anything queued would be delivered.
    static void settle(int ms = 100) { QTest::qWait(ms); }

private slots:
    void init() { QVERIFY(server.listen(QHostAddress::LocalHost)); }
    void cleanup() { server.close(); }

    void connectThenPeerCloses() {
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.notes.isEmpty());  // never from inside the operation
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        QVERIFY(peer);
        peer->write("bye");
        peer->disconnectFromHost();
        QVERIFY(rec.waitFor("Close"));
        QCOMPARE(rec.notes, (QStringList{"Connect", "DataArrival", "Close"}));
        QCOMPARE(rec.peeks.last(), QString("bye"));  // data before a close is always announced
    }

    void hostNamesAndIpv6() {
        for (const QString host : {"localhost", "127.0.0.1"}) {
            TcpWinsock sock;
            Recorder rec(sock);
            sock.SetEvents(&rec);
            sock.Connect(host, port());
            QVERIFY2(rec.waitFor("Connect"), qPrintable(host));
        }
        QTcpServer v6;
        if (!v6.listen(QHostAddress::LocalHostIPv6)) QSKIP("no IPv6 loopback here");
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("::1", QString::number(v6.serverPort()));
        QVERIFY(rec.waitFor("Connect"));
    }

    void closeRaisesNothingAndDropsQueuedOutcomes() {
        TcpWinsock sock;
        sock.setDeliveryInterval(400);
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Close();  // nothing open: returns normally
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        peer->write("first");
        QVERIFY(rec.waitFor("DataArrival"));
        peer->write("late");  // read at once, announced only after the interval
        QVERIFY(QTest::qWaitFor([&] { return sock.Received()->endsWith("late"); }, 5000));
        sock.Close();
        peer->disconnectFromHost();
        settle(600);
        QCOMPARE(rec.notes, (QStringList{"Connect", "DataArrival"}));
    }

    void secondConnectAbandonsTheFirst() {
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", "1");  // would be refused
        sock.Close();
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        settle(300);
        QCOMPARE(rec.notes, QStringList{"Connect"});

        // An outcome already queued when the new request is made is dropped as well.
        TcpWinsock again;
        Recorder rec2(again);
        again.SetEvents(&rec2);
        again.Connect("", "21");  // queues its Error at once
        again.Close();
        again.Connect("127.0.0.1", port());
        QVERIFY(rec2.waitFor("Connect"));
        settle(100);
        QCOMPARE(rec2.notes, QStringList{"Connect"});
    }

    void requestsThatFailEndInOneError_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");  // "closed" for a port nobody listens on
        QTest::addColumn<int>("number");
        QTest::newRow("closed port") << "127.0.0.1"
                                     << "closed" << SocketErrors::ConnectionRefused;
        QTest::newRow("empty host") << ""
                                    << "21" << SocketErrors::InvalidHost;
        QTest::newRow("empty port") << "127.0.0.1"
                                    << "" << SocketErrors::InvalidPort;
        QTest::newRow("blank before port") << "127.0.0.1"
                                           << " 21" << SocketErrors::InvalidPort;
        QTest::newRow("not a number") << "127.0.0.1"
                                      << "ftp" << SocketErrors::InvalidPort;
        QTest::newRow("port 0") << "127.0.0.1"
                                << "0" << SocketErrors::InvalidPort;
        QTest::newRow("port 65536") << "127.0.0.1"
                                    << "65536" << SocketErrors::InvalidPort;
        QTest::newRow("port with a colon") << "127.0.0.1"
                                           << "21:99" << SocketErrors::InvalidPort;
        QTest::newRow("unresolvable name") << "no-such-host.invalid"
                                           << "21" << SocketErrors::HostNotFound;
    }

    void requestsThatFailEndInOneError() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(int, number);
        if (port == "closed") {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = QString::number(probe.serverPort());
            probe.close();
        }
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect(host, port);  // never throws
        QVERIFY(rec.notes.isEmpty());
        QVERIFY(QTest::qWaitFor([&] { return !rec.notes.isEmpty(); }, 10000));
        settle(200);
        QCOMPARE(rec.notes, QStringList{"Error(" + QString::number(number) + ")"});
    }

    void portTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("21") << "21" << true;
        QTest::newRow("65535") << "65535" << true;
        QTest::newRow("leading zeros") << "0000021" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("sign") << "+21" << false;
        QTest::newRow("trailing blank") << "21 " << false;
        QTest::newRow("huge") << "99999999999999999999" << false;
        QTest::newRow("arabic digits") << QString::fromUtf8("\u0662\u0661") << false;
    }
    void portTexts() {
        QFETCH(QString, text);
        QTEST(isValidPortText(text), "valid");
    }

    void timesOutWithoutAnAnswer() {
        HungPort hung;
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.setConnectTimeout(300);
        sock.Connect("127.0.0.1", QString::number(hung.port()));
        QVERIFY(QTest::qWaitFor([&] { return !rec.notes.isEmpty(); }, 5000));
        settle(100);
        QCOMPARE(rec.notes, QStringList{"Error(" + QString::number(SocketErrors::TimedOut) + ")"});
    }

    void peekGrowsAndNewConnectionStartsEmpty() {
        TcpWinsock sock;
        sock.setDeliveryInterval(0);
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        peer->write("abc");
        QVERIFY(QTest::qWaitFor([&] { return rec.peeks.contains("abc"); }, 5000));
        peer->write("def");
        QVERIFY(QTest::qWaitFor([&] { return rec.peeks.contains("abcdef"); }, 5000));
        QCOMPARE(rec.peeks, (QStringList{"abc", "abcdef"}));

        sock.Close();
        sock.Connect("127.0.0.1", port());
        QString text = "stale";
        sock.PeekData(text);
        QCOMPARE(text, QString());
        QVERIFY(QTest::qWaitFor([&] { return rec.notes.count("Connect") == 2; }, 5000));
        QTcpSocket* second = accept();
        second->write("xyz");
        QVERIFY(QTest::qWaitFor([&] { return rec.peeks.size() == 3; }, 5000));
        QCOMPARE(rec.peeks.last(), QString("xyz"));
    }

    void utf8SplitAcrossWritesAndInvalidBytes() {
        TcpWinsock sock;
        sock.setDeliveryInterval(0);
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        const QByteArray euro = "\xE2\x82\xAC";
        peer->write(euro.left(2));
        peer->flush();
        QVERIFY(QTest::qWaitFor([&] { return rec.notes.contains("DataArrival"); }, 5000));
        QCOMPARE(rec.peeks.last(), QString());  // half a character is not shown as garbage
        peer->write(euro.mid(2) + "\xFF" + QByteArray("\0z", 2));
        QVERIFY(QTest::qWaitFor([&] { return rec.peeks.last().endsWith(u'z'); }, 5000));
        QCOMPARE(rec.peeks.last(), QString::fromUtf8("\u20AC\uFFFD") + QChar(0) + "z");
        // A character cut off by the peer's close ends as a replacement character.
        peer->write("\xE2\x82");
        peer->disconnectFromHost();
        QVERIFY(rec.waitFor("Close"));
        QVERIFY(rec.peeks.last().endsWith(QChar(0xFFFD)));
    }

    void sendDataSendsExactBytes() {
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        sock.SendData("HELP\r\n");
        sock.SendData(QString::fromUtf8("\u00e9\r\n"));
        const QByteArray expected = "HELP\r\n\xC3\xA9\r\n";
        QCOMPARE(receive(peer, expected.size()), expected);
    }

    void sendDataWithoutConnectionFails() {
        TcpWinsock sock;
        try {
            sock.SendData("x\r\n");
            QFAIL("SendData without a connection must fail");
        } catch (const Failure& f) {
            QCOMPARE(f.number(), SocketErrors::NotConnected);
        }
        sock.Connect("127.0.0.1", port());  // an attempt is not an open connection
        QVERIFY_THROWS_EXCEPTION(Failure, sock.SendData("x\r\n"));
    }

    void arrivalsAreCoalesced() {
        TcpWinsock sock;  // default interval
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        QByteArray all;
        for (int i = 0; i < 200; ++i) {
            const QByteArray line = QByteArray::number(i) + "\r\n";
            all += line;
            peer->write(line);
            peer->flush();
        }
        QVERIFY(
            QTest::qWaitFor([&] { return !rec.peeks.isEmpty() && rec.peeks.last() == all; }, 5000));
        QVERIFY(rec.peeks.size() < 200);
    }
};

QTEST_GUILESS_MAIN(TcpWinsockTest)
#include "tst_tcpwinsock.moc"
