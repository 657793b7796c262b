// The socket control against a real server on 127.0.0.1 with a system-chosen port.
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#ifdef Q_OS_LINUX
#include <netinet/tcp.h>
#endif

#include "socket/Failure.h"
#include "socket/KeepAlive.h"
#include "socket/ReadPacer.h"
#include "socket/TcpWinsock.h"
#include "tests/fakes/HungPort.h"
#include "tests/fakes/RawSocket.h"
#include "tests/fakes/ResetPeer.h"
#include "tests/fakes/Wait.h"

using namespace tolvik;
using namespace tolvik::test;

namespace {

// When a peer resets the connection, measured from the socket control's Connect notification.
enum PeerKind { ResetBefore, ResetRacing, ResetAfter, HangUp, Refuses };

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

    // Every connection probes an idle path: keepalive on, read back from the connection's own
    // socket (Linux names; Windows cannot read its idle times back).
    void keepAliveIsSet() {
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        const QTcpSocket* connection = sock.findChild<QTcpSocket*>();
        QVERIFY(connection);
        const raw::Handle s = raw::Handle(connection->socketDescriptor());
        const auto option = [s](int level, int name) {
            int value = 0;
            socklen_t size = sizeof value;
            return ::getsockopt(s, level, name, reinterpret_cast<char*>(&value), &size) == 0 ? value
                                                                                             : -1;
        };
        QVERIFY(option(SOL_SOCKET, SO_KEEPALIVE) > 0);
#ifdef Q_OS_LINUX
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPIDLE), KeepAlive::kIdleSeconds);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPINTVL), KeepAlive::kIntervalSeconds);
        QCOMPARE(option(IPPROTO_TCP, TCP_KEEPCNT), KeepAlive::kProbes);
        QCOMPARE(KeepAlive::kIdleSeconds + KeepAlive::kIntervalSeconds * KeepAlive::kProbes, 120);
#endif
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

    // A flood comes whole and in order however it was cut into reads and refreshes, all of it is
    // announced before the Close, and the counts the arrivals carry add up to the bytes sent.
    void floodArrivesWholeBeforeClose_data() {
        QTest::addColumn<QByteArray>("payload");
        const QByteArray line = "00000000 the quick brown fox jumps over the lazy dog 0123\r\n";
        const QByteArray multibyte = "caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x98\x80\r";
        // clang-format off
        QTest::newRow("CR LF lines")   << line.repeated((6 << 20) / line.size());
        QTest::newRow("line feeds")    << QByteArray(4 << 20, '\n');
        QTest::newRow("one long line") << QByteArray(6 << 20, 'h');
        QTest::newRow("multibyte")     << multibyte.repeated((6 << 20) / multibyte.size());
        // clang-format on
    }
    void floodArrivesWholeBeforeClose() {
        QFETCH(QByteArray, payload);
        struct Counter : WinsockEvents {
            QStringList notes;
            qint64 bytes = 0;
            void OnConnect() override { notes << "Connect"; }
            void OnClose() override { notes << "Close"; }
            void OnError(const SocketError&) override { notes << "Error"; }
            void OnDataArrival(qint32 count) override {
                bytes += count;
                if (notes.last() != "DataArrival") notes << "DataArrival";
            }
        } rec;
        TcpWinsock sock;
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(waitUntil([&] { return rec.notes.contains("Connect"); }));
        QTcpSocket* peer = accept();
        peer->write(payload);
        peer->disconnectFromHost();
        QVERIFY(waitUntil([&] { return rec.notes.contains("Close"); }, 60000));
        QCOMPARE(rec.notes, (QStringList{"Connect", "DataArrival", "Close"}));
        QCOMPARE(rec.bytes, payload.size());
        QVERIFY(*sock.Received() == QString::fromUtf8(payload));  // QCOMPARE would print megabytes
    }

    // Past the memory budget reading pauses: the text holds an exact prefix of what was sent and
    // grows no further, the peer waits, the connection stays open and sends; each resume raises
    // the budget by half, and in the end every byte has come, none lost. A new connection starts
    // with the budget as set.
    void readingPausesAtTheBudget() {
        const QByteArray line = "00000000 the quick brown fox jumps over the lazy dog 0123\r\n";
        const QByteArray payload = line.repeated((8 << 20) / line.size());
        TcpWinsock sock;
        sock.setDeliveryInterval(0);
        Recorder rec(sock);
        sock.SetEvents(&rec);
        QList<std::pair<bool, qint64>> told;
        sock.setWatcher([&](bool paused, qint64 received) { told.append({paused, received}); });
        const qint64 budget = 2 << 20;
        sock.setBudget(budget);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        QVERIFY(peer);
        peer->write(payload);
        QVERIFY(waitUntil([&] { return !told.isEmpty(); }, 10000));
        QCOMPARE(told.first().first, true);
        const qsizetype held = sock.Received()->size();
        QVERIFY(held > 0 && 2 * held <= budget);
        QCOMPARE(told.first().second, held);  // ASCII: a byte a character
        settle(200);
        QCOMPARE(sock.Received()->size(), held);  // no further
        QVERIFY(*sock.Received() == QString::fromLatin1(payload.first(held)));
        sock.SendData("NOOP\r\n");
        QCOMPARE(receive(peer, 6), QByteArray("NOOP\r\n"));

        int resumes = 0;
        while (sock.Received()->size() < payload.size() && resumes < 20) {
            told.clear();
            sock.resume();
            ++resumes;
            QVERIFY(waitUntil(
                [&] { return told.size() == 2 || sock.Received()->size() == payload.size(); },
                10000));
            QCOMPARE(told.first().first, false);
        }
        QVERIFY(*sock.Received() == QString::fromLatin1(payload));
        QVERIFY(sock.budget() > budget);

        told.clear();
        sock.Connect("127.0.0.1", port());
        QVERIFY(accept());
        QCOMPARE(sock.budget(), budget);
    }

    // A view that takes long for what it is told of gets it in parts it can take in within its
    // budget: the socket learns from how long the refreshes take, and reads no further ahead.
    void slowViewGetsSmallRefreshes() {
        constexpr qint64 kNsPerByte = 100;
        struct SlowView : WinsockEvents {
            QList<qint64> sizes;
            qint64 total = 0;
            bool connected = false;
            void OnConnect() override { connected = true; }
            void OnClose() override {}
            void OnError(const SocketError&) override {}
            void OnDataArrival(qint32 count) override {
                sizes << count;
                total += count;
                QElapsedTimer busy;
                busy.start();
                while (busy.nsecsElapsed() < count * kNsPerByte) {
                }
            }
        } view;
        TcpWinsock sock;
        sock.SetEvents(&view);
        sock.Connect("127.0.0.1", port());
        QVERIFY(waitUntil([&] { return view.connected; }));
        QTcpSocket* peer = accept();
        const QByteArray payload(2 << 20, 'x');
        peer->write(payload);
        QVERIFY(waitUntil([&] { return view.total == payload.size(); }, 30000));
        // A refresh this large teaches the pacer the view's rate; after it, every refresh fits in
        // the view's budget (the view is never faster than kNsPerByte).
        const ReadPacer::Limits limits;
        qsizetype learned = 0;
        while (learned < view.sizes.size() && view.sizes[learned] < limits.minAhead) ++learned;
        QVERIFY(learned < view.sizes.size());
        for (qsizetype i = learned + 1; i < view.sizes.size(); ++i)
            QVERIFY2(view.sizes[i] <= limits.viewBudgetNs / kNsPerByte,
                     qPrintable(QString("refresh %1 of %2 bytes").arg(i).arg(view.sizes[i])));
        QVERIFY(view.sizes.size() > learned + 10);
    }

    // One request, one connection, whatever the peer does with it, and one outcome: the
    // connection as the kernel has it when it is reported. Reset before the report, the attempt
    // failed (an Error and no Connect); reset after, Connect and then Close, noticed without
    // anything written; racing the report, either. Each case again and again: the race with a
    // peer that resets at once is what made Qt's own connect try again on the same descriptor.
    void oneConnectionPerRequest_data() {
        QTest::addColumn<int>("peer");
        QTest::addColumn<QStringList>("outcomes");
        const QString reset = "Error(" + QString::number(SocketErrors::NetworkError) + ")";
        const QString refused = "Error(" + QString::number(SocketErrors::ConnectionRefused) + ")";
        // clang-format off
        QTest::newRow("resets before the report") << int(ResetBefore) << QStringList{reset};
        QTest::newRow("resets at once")           << int(ResetRacing) << QStringList{reset, "Connect,Close"};
        QTest::newRow("resets after the report")  << int(ResetAfter)  << QStringList{"Connect,Close"};
        QTest::newRow("hangs up at once")         << int(HangUp)      << QStringList{"Connect,Close"};
        QTest::newRow("refuses")                  << int(Refuses)     << QStringList{refused};
        // clang-format on
    }

    void oneConnectionPerRequest() {
        QFETCH(int, peer);
        QFETCH(QStringList, outcomes);
#ifdef Q_OS_WIN
        if (peer == ResetBefore || peer == ResetRacing) QSKIP(kResetsUnderWine);
#endif
        const bool atOnce = peer == ResetRacing || peer == HangUp;
        ResetPeer resetting(atOnce ? ResetPeer::Mode::AtOnce : ResetPeer::Mode::OnDemand,
                            peer == HangUp);
        QVERIFY(resetting.port() != 0);
        QString port = QString::number(resetting.port());
        if (peer == Refuses) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = QString::number(probe.serverPort());
        }
        for (int attempt = 1; attempt <= 50; ++attempt) {
            TcpWinsock sock;
            Recorder rec(sock);
            sock.SetEvents(&rec);
            sock.Connect("127.0.0.1", port);
            // The connect is under way when Connect returns: the handshake completes in the
            // kernel, and the peer resets before the event loop has looked.
            if (peer == ResetBefore) QVERIFY(resetting.resetNext());
            if (peer == ResetAfter) {
                QVERIFY(waitUntil([&] { return rec.notes == QStringList{"Connect"}; }, 5000));
                QVERIFY(resetting.resetNext());
            }
            QVERIFY(waitUntil([&] { return !rec.notes.isEmpty() && rec.notes.last() != "Connect"; },
                              5000));
            settle(10);
            QVERIFY2(outcomes.contains(rec.notes.join(',')), qPrintable(rec.notes.join(',')));
            QCOMPARE(resetting.accepted(), peer == Refuses ? 0 : attempt);
        }
    }

    // One received buffer per connection, which the socket only appends to: a peek shares its
    // storage, and whoever keeps the buffer reads it later, also once a new connection has its
    // own.
    void receivedTextOnlyGrows() {
        TcpWinsock sock;
        sock.setDeliveryInterval(0);
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        QVERIFY(peer);
        peer->write("caf\xc3");  // a character cut between two writes
        QVERIFY(rec.waitFor("DataArrival"));
        const ReceivedText received = sock.Received();
        QCOMPARE(*received, "caf");
        peer->write("\xa9 ok");
        QVERIFY(waitUntil([&] { return rec.peeks.size() == 2; }));
        QCOMPARE(sock.Received(), received);
        QCOMPARE(*received, QString::fromUtf8("caf\xc3\xa9 ok"));
        QString peek;
        sock.PeekData(peek);
        QVERIFY(peek.isSharedWith(*received));

        sock.Connect("127.0.0.1", port());
        QVERIFY(accept());
        QVERIFY(sock.Received() != received);
        QVERIFY(sock.Received()->isEmpty());
        QCOMPARE(*received, QString::fromUtf8("caf\xc3\xa9 ok"));
    }
};

QTEST_GUILESS_MAIN(TcpWinsockTest)
#include "tst_tcpwinsock.moc"
