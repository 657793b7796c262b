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
#include "socket/TextBudget.h"
#include "tests/fakes/HungPort.h"
#include "tests/fakes/RawSocket.h"
#include "tests/fakes/ResetPeer.h"
#include "tests/fakes/Wait.h"

using namespace tolvik;
using namespace tolvik::test;

namespace {

// When a peer resets the connection, measured from the socket control's Connect notification.
enum PeerKind { ResetBefore, ResetRacing, ResetAfter, HangUp, Refuses };

// The bytes a handle covers.
QByteArray bytesOf(const ReceivedData& data) {
    return QByteArrayView(*data.bytes).first(data.size).toByteArray();
}

// Everything received on the socket's current connection.
ReceivedData peek(Winsock& sock) {
    ReceivedData data;
    sock.PeekData(data);
    return data;
}

// Records notifications in order; at each DataArrival it peeks, as the incoming view does.
class Recorder : public WinsockEvents {
public:
    explicit Recorder(Winsock& s) : sock(s) {}
    Winsock& sock;
    QStringList notes;
    QList<ReceivedData> handles;  // each DataArrival's peek
    QByteArrayList peeks;         // the bytes each covered, copied then
    void OnConnect() override { notes << "Connect"; }
    void OnClose() override { notes << "Close"; }
    void OnError(const SocketError& e) override {
        notes << "Error(" + QString::number(e.number) + ")";
    }
    void OnDataArrival(qint32) override {
        notes << "DataArrival";
        handles << peek(sock);
        peeks << bytesOf(handles.last());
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
        QCOMPARE(rec.peeks.last(), QByteArray("bye"));  // data before a close is always announced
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
        QVERIFY(QTest::qWaitFor([&] { return bytesOf(peek(sock)).endsWith("late"); }, 5000));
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

    // Each read is marked with the time it came, and a new connection starts with no marks.
    void peekGrowsAndNewConnectionStartsEmpty() {
        TcpWinsock sock;
        sock.setDeliveryInterval(0);
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        peer->write("abc");
        QVERIFY(QTest::qWaitFor([&] { return rec.peeks.contains("abc"); }, 5000));
        QTest::qWait(20);
        const qint64 between = QDateTime::currentMSecsSinceEpoch();
        peer->write("def");
        QVERIFY(QTest::qWaitFor([&] { return rec.peeks.contains("abcdef"); }, 5000));
        const qint64 end = QDateTime::currentMSecsSinceEpoch();
        QCOMPARE(rec.peeks, (QByteArrayList{"abc", "abcdef"}));
        const ArrivalTimes& times = *rec.handles.last().times;
        QCOMPARE(times.count(), 2);
        QVERIFY(times.timeOf(0) >= start && times.timeOf(2) < between);
        QVERIFY(times.timeOf(3) >= between && times.timeOf(5) <= end);
        QCOMPARE(times.nextMark(0), 3);

        sock.Close();
        sock.Connect("127.0.0.1", port());
        ReceivedData data{std::make_shared<const QByteArray>("stale"), 5, true};
        sock.PeekData(data);
        QCOMPARE(data.size, 0);
        QVERIFY(data.bytes->isEmpty());
        QVERIFY(!data.ended);
        QCOMPARE(data.times->count(), 0);
        QVERIFY(QTest::qWaitFor([&] { return rec.notes.count("Connect") == 2; }, 5000));
        QTcpSocket* second = accept();
        second->write("xyz");
        QVERIFY(QTest::qWaitFor([&] { return rec.peeks.size() == 3; }, 5000));
        QCOMPARE(rec.peeks.last(), QByteArray("xyz"));
    }

    // What comes is kept exactly as it came, each write announced as it is read: no byte is
    // decoded, replaced, dropped, or held back for the rest of a character, whatever the writes
    // cut. At the peer's close the handle says the connection ended, with every byte.
    void bytesArriveAsTheyCame_data() {
        QTest::addColumn<QByteArrayList>("writes");
        QByteArray every(256, 0);
        for (int i = 0; i < 256; ++i) every[i] = char(i);
        QByteArrayList everyInThrees;
        for (qsizetype at = 0; at < every.size(); at += 3) everyInThrees << every.mid(at, 3);
        // clang-format off
        QTest::newRow("every byte value")              << QByteArrayList{every};
        QTest::newRow("every byte value, in threes")   << everyInThrees;
        QTest::newRow("Latin-1 byte")                  << QByteArrayList{"caf\xE9"};
        QTest::newRow("telnet negotiation")            << QByteArrayList{"\xFF\xFB\x01"};
        QTest::newRow("byte order mark first")         << QByteArrayList{"\xEF\xBB\xBFhello\r\n"};
        QTest::newRow("byte order mark cut")           << QByteArrayList{"\xEF\xBB", "\xBFhi"};
        QTest::newRow("two-byte character cut")        << QByteArrayList{"caf\xC3", "\xA9 ok"};
        QTest::newRow("three-byte character, by byte") << QByteArrayList{"\xE2", "\x82", "\xAC"};
        QTest::newRow("four-byte character cut")       << QByteArrayList{"a\xF0\x9F", "\x98\x80z"};
        QTest::newRow("cut, then invalid")             << QByteArrayList{"\xE2\x82", "\xFF", QByteArray("\0z", 2)};
        // clang-format on
    }
    void bytesArriveAsTheyCame() {
        QFETCH(QByteArrayList, writes);
        TcpWinsock sock;
        sock.setDeliveryInterval(0);
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        QVERIFY(peer);
        QByteArray sent;
        for (const QByteArray& write : writes) {
            sent += write;
            peer->write(write);
            peer->flush();
            QVERIFY(
                waitUntil([&] { return !rec.peeks.isEmpty() && rec.peeks.last() == sent; }, 5000));
            QVERIFY(!rec.handles.last().ended);
        }
        peer->disconnectFromHost();
        QVERIFY(rec.waitFor("Close"));
        for (const QByteArray& seen : rec.peeks) QVERIFY(sent.startsWith(seen));
        const ReceivedData data = peek(sock);
        QVERIFY(data.ended);
        QCOMPARE(bytesOf(data), sent);
    }

    // A character cut short by the peer's close is announced once more, before the Close, with
    // a handle that says the connection ended (the view then shows the bytes one by one); a
    // connection that ends on a whole character needs no such arrival.
    void endInsideACharacter_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("announcedFirst");  // the peer closes once the bytes were shown
        QTest::addColumn<int>("endedArrivals");    // arrivals that say it ended: -1 one at least
        // clang-format off
        QTest::newRow("cut, closes at once")       << QByteArray("ab\xE2\x82")     << false << -1;
        QTest::newRow("cut, closes after a while") << QByteArray("ab\xE2\x82")     << true  << 1;
        QTest::newRow("whole, closes after")       << QByteArray("ab\xE2\x82\xAC") << true  << 0;
        // clang-format on
    }
    void endInsideACharacter() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, announcedFirst);
        QFETCH(int, endedArrivals);
        TcpWinsock sock;
        sock.setDeliveryInterval(0);
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        QVERIFY(peer);
        peer->write(bytes);
        peer->flush();
        if (announcedFirst) {
            QVERIFY(waitUntil([&] { return rec.peeks.value(0) == bytes; }, 5000));
            QVERIFY(!rec.handles[0].ended);
            settle();
        }
        peer->disconnectFromHost();
        QVERIFY(rec.waitFor("Close"));
        settle();
        QCOMPARE(rec.notes.first(), QString("Connect"));
        QCOMPARE(rec.notes.last(), QString("Close"));
        QCOMPARE(rec.notes.count("DataArrival"), rec.notes.size() - 2);
        qsizetype ended = 0;
        for (const ReceivedData& handle : rec.handles) ended += handle.ended;
        if (endedArrivals < 0) {
            QVERIFY(rec.handles.last().ended);
        } else {
            QCOMPARE(ended, endedArrivals);
            QCOMPARE(rec.handles.size(), 1 + endedArrivals);
        }
        QCOMPARE(rec.peeks.last(), bytes);
        const ReceivedData data = peek(sock);
        QVERIFY(data.ended);
        QCOMPARE(bytesOf(data), bytes);
    }

    // UTF-8 until told; each line goes in the encoding set when it is sent.
    void sendDataSendsExactBytes() {
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        sock.SendData("HELP\r\n");
        sock.SendData(QString::fromUtf8("\u00e9\r\n"));
        sock.SetEncoding(*encodingById("latin-1"));
        sock.SendData(QString::fromUtf8("\u00e9\r\n"));
        sock.SetEncoding(utf8());
        sock.SendData(QString::fromUtf8("\u00e9\r\n"));
        const QByteArray expected = "HELP\r\n\xC3\xA9\r\n\xE9\r\n\xC3\xA9\r\n";
        QCOMPARE(receive(peer, expected.size()), expected);
    }

    // Each encoding's bytes for the text; a raw-byte stand-in goes as its byte in all of them.
    // The encoding is set before the connection: it holds for the connections after.
    void sendDataInTheEncoding_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        const auto u = [](const char* text) { return QString::fromUtf8(text); };
        // clang-format off
        QTest::newRow("UTF-8 e acute")       << "utf-8"        << u("caf\u00e9")    << QByteArray("caf\xC3\xA9");
        QTest::newRow("UTF-8 emoji")         << "utf-8"        << u("\U0001F600")   << QByteArray("\xF0\x9F\x98\x80");
        QTest::newRow("Latin-1 e acute")     << "latin-1"      << u("caf\u00e9")    << QByteArray("caf\xE9");
        QTest::newRow("Latin-1 y diaeresis") << "latin-1"      << u("\u00ff")       << QByteArray("\xFF");
        QTest::newRow("Windows-1252 euro")   << "windows-1252" << u("5 \u20ac")     << QByteArray("5 \x80");
        QTest::newRow("CP437 e acute, box")  << "cp437"        << u("\u00e9\u2554") << QByteArray("\x82\xC9");
        // clang-format on
        for (const Encoding* encoding : encodings())
            QTest::addRow("raw bytes in %s", qPrintable(encoding->id()))
                << encoding->id() << QString(u'a') + rawByte(0xFF) + rawByte(0x80) + u'\r'
                << QByteArray("a\xFF\x80\r");
    }
    void sendDataInTheEncoding() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        TcpWinsock sock;
        QVERIFY(encodingById(encoding));
        sock.SetEncoding(*encodingById(encoding));
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        QVERIFY(peer);
        sock.SendData(text);
        sock.SendData("\n");
        QCOMPARE(receive(peer, bytes.size() + 1), bytes + "\n");
    }

    // A character the encoding cannot hold refuses the whole line, naming the character; nothing
    // of it goes out, not even what came before it, and the connection goes on.
    void sendDataRefusesWhatTheEncodingCannotHold_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("description");
        const auto u = [](const char* text) { return QString::fromUtf8(text); };
        // clang-format off
        QTest::newRow("euro in Latin-1")       << "latin-1"      << u("a\u20acb\r\n")    << u("\u201c\u20ac\u201d (U+20AC) cannot be sent in Latin-1 (ISO 8859-1)");
        QTest::newRow("emoji in Latin-1")      << "latin-1"      << u("a\U0001F600\r\n") << u("\u201c\U0001F600\u201d (U+1F600) cannot be sent in Latin-1 (ISO 8859-1)");
        QTest::newRow("omega in Windows-1252") << "windows-1252" << u("\u03a9\r\n")      << u("\u201c\u03a9\u201d (U+03A9) cannot be sent in Windows-1252");
        QTest::newRow("euro in CP437")         << "cp437"        << u("\u20ac")          << u("\u201c\u20ac\u201d (U+20AC) cannot be sent in DOS (CP437)");
        QTest::newRow("half a pair in UTF-8")  << "utf-8"        << QString(u'x') + QChar(0xD83D) + u'y' << u("U+D83D cannot be sent in UTF-8");
        // clang-format on
    }
    void sendDataRefusesWhatTheEncodingCannotHold() {
        QFETCH(QString, encoding);
        QFETCH(QString, text);
        QFETCH(QString, description);
        TcpWinsock sock;
        Recorder rec(sock);
        sock.SetEvents(&rec);
        sock.Connect("127.0.0.1", port());
        QVERIFY(rec.waitFor("Connect"));
        QTcpSocket* peer = accept();
        QVERIFY(peer);
        sock.SetEncoding(*encodingById(encoding));
        try {
            sock.SendData(text);
            QFAIL("the line must be refused");
        } catch (const Failure& f) {
            QCOMPARE(f.number(), SocketErrors::Unencodable);
            QCOMPARE(f.description(), description);
        }
        sock.SendData("ok\r\n");
        QCOMPARE(receive(peer, 4), QByteArray("ok\r\n"));
        settle();
        QCOMPARE(peer->readAll(), QByteArray());
        QCOMPARE(rec.notes, QStringList{"Connect"});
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
        const ReceivedData data = peek(sock);
        QVERIFY(data.ended);
        QVERIFY(bytesOf(data) == payload);  // QCOMPARE would print megabytes
    }

    // Past the memory budget reading pauses: the bytes hold an exact prefix of what was sent and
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
        const qsizetype held = peek(sock).size;
        // A byte of memory a byte and the line index's for each break byte, within the budget,
        // and reading stopped no more than a read short of it.
        const qint64 cost = held + TextBudget::kBytesPerBreak *
                                       countBreakBytes(QByteArrayView(payload).first(held));
        QVERIFY2(cost <= budget && 2 * held > budget, qPrintable(QString::number(held)));
        QCOMPARE(told.first().second, held);
        settle(200);
        QCOMPARE(peek(sock).size, held);  // no further
        QVERIFY(bytesOf(peek(sock)) == payload.first(held));
        sock.SendData("NOOP\r\n");
        QCOMPARE(receive(peer, 6), QByteArray("NOOP\r\n"));

        int resumes = 0;
        while (peek(sock).size < payload.size() && resumes < 20) {
            told.clear();
            sock.resume();
            ++resumes;
            QVERIFY(waitUntil([&] { return told.size() == 2 || peek(sock).size == payload.size(); },
                              10000));
            QCOMPARE(told.first().first, false);
        }
        QVERIFY(bytesOf(peek(sock)) == payload);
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

    // One received buffer per connection, which the socket only appends to, in place: every peek
    // is a handle to it, the bytes a handle covers never change, and whoever keeps a handle reads
    // it later, also once a new connection has a buffer of its own.
    void receivedBytesOnlyGrow() {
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
        const ReceivedData first = rec.handles.last();
        QCOMPARE(bytesOf(first), QByteArray("caf\xc3"));
        const QByteArray more(3 << 20, 'x');  // past the buffer's first room: it grows
        peer->write(more);
        QVERIFY(waitUntil([&] { return peek(sock).size == 4 + more.size(); }));
        const ReceivedData later = peek(sock);
        QVERIFY(later.bytes == first.bytes);
        QCOMPARE(first.size, 4);
        QCOMPARE(bytesOf(first), QByteArray("caf\xc3"));
        QVERIFY(bytesOf(later) == "caf\xc3" + more);

        sock.Connect("127.0.0.1", port());
        QVERIFY(accept());
        const ReceivedData next = peek(sock);
        QVERIFY(next.bytes != first.bytes);
        QCOMPARE(next.size, 0);
        QVERIFY(!next.ended);
        QVERIFY(bytesOf(later) == "caf\xc3" + more);
    }
};

QTEST_GUILESS_MAIN(TcpWinsockTest)
#include "tst_tcpwinsock.moc"
