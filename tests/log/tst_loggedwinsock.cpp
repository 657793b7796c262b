// The socket control that feeds the session log: what it tells the log of a session (reads with
// their times, lines sent, the connection's start and end), from the moment logging starts, and
// the raw log byte for byte against what a real server sent over two connections.
#include <QDateTime>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include "../fakes/FakeWinsock.h"
#include "../fakes/Wait.h"
#include "log/LoggedWinsock.h"
#include "socket/TcpWinsock.h"

using namespace tolvik;
using namespace tolvik::test;

namespace {

// 2026-12-13 14:05:00.000 UTC; the log writes UTC.
const qint64 kBase =
    QDateTime(QDate(2026, 12, 13), QTime(14, 5, 0), QTimeZone::utc()).toMSecsSinceEpoch();
#define AT "2026-12-13 14:05:"

// Counts what reaches the receiver.
class Receiver : public WinsockEvents {
public:
    QStringList heard;
    void OnConnect() override { heard << "Connect"; }
    void OnClose() override { heard << "Close"; }
    void OnError(const SocketError& e) override { heard << QString("Error %1").arg(e.number); }
    void OnDataArrival(qint32) override { heard << "DataArrival"; }
};

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

}  // namespace

class LoggedWinsockTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString path_;
    FakeWinsock inner_;
    SessionLog log_;
    qint64 now_ = kBase;
    Receiver receiver_;
    std::unique_ptr<LoggedWinsock> sock_;
    WinsockEvents* innerEvents() { return inner_.events; }

private slots:
    void init() {
        path_ = dir_.filePath(QString("session-%1.txt").arg(QDateTime::currentMSecsSinceEpoch()));
        inner_.calls.clear();
        inner_.failures.clear();
        inner_.startBuffer();
        now_ = kBase;
        log_.setTimeZone(QTimeZone::utc());
        sock_ = std::make_unique<LoggedWinsock>(inner_, log_, [this] { return now_; });
        sock_->SetEvents(&receiver_);
        receiver_.heard.clear();
    }
    void cleanup() {
        sock_->stopLog();
        sock_.reset();
    }

    // Each read with its own time, a read that finishes a line keeping the line's first time;
    // lines sent split at their breaks; the peer's close; and every notification passed on.
    void textSession() {
        QVERIFY(sock_->startLog(path_, SessionLog::Kind::Text, false, nullptr));
        sock_->Connect("tls://mail.example.org", "465");
        inner_.startBuffer();
        now_ = kBase + 1000;
        innerEvents()->OnConnect();
        inner_.arriveAt(kBase + 1100, "220 ready\r\n250 par");
        inner_.arriveAt(kBase + 1500, "tial");
        innerEvents()->OnDataArrival(0);
        now_ = kBase + 2000;
        sock_->SendData("EHLO me\r\nNOOP\r\n");
        sock_->SendData(QString(QChar(3)));
        inner_.arriveAt(kBase + 2300, "\r\n221 bye\r\n");
        innerEvents()->OnDataArrival(0);
        now_ = kBase + 2400;
        innerEvents()->OnClose();
        sock_->stopLog();
        QCOMPARE(readAll(path_), QByteArray(AT "01.000 * connected to mail.example.org:465\n"
                                            AT "01.100 < 220 ready\n"
                                            AT "02.000 > EHLO me\n"
                                            AT "02.000 > NOOP\n"
                                            AT "02.000 > \\x03\n"
                                            AT "01.100 < 250 partial\n"
                                            AT "02.300 < 221 bye\n"
                                            AT "02.400 * closed\n"));
        QCOMPARE(receiver_.heard, (QStringList{"Connect", "DataArrival", "DataArrival", "Close"}));
    }

    // Started while connected and mid-line: the connection's start at its own time, then the
    // bytes read from then on, announced or not. The user's Close ends the unfinished line; a
    // line the socket refused is not logged.
    void startedMidConnection() {
        sock_->Connect("::1", "6379");
        inner_.startBuffer();
        innerEvents()->OnConnect();  // at kBase
        inner_.arriveAt(kBase + 100, "+PO");
        innerEvents()->OnDataArrival(0);
        now_ = kBase + 3000;
        QVERIFY(sock_->startLog(path_, SessionLog::Kind::Text, false, nullptr));
        inner_.arriveAt(kBase + 3100, "NG\r\n+unannounced");
        inner_.failures["SendData"] = SocketErrors::Unencodable;
        QVERIFY_THROWS_EXCEPTION(Failure, sock_->SendData("caf\u00E9\r\n"));
        now_ = kBase + 3500;
        sock_->Close();
        sock_->stopLog();
        QCOMPARE(readAll(path_), QByteArray(AT "00.000 * connected to [::1]:6379\n"
                                            AT "03.100 < NG\n"
                                            AT "03.100 < +unannounced\n"
                                            AT "03.500 * closed\n"));
    }

    // Raw: the bytes only, read from the start of logging to its stop, whatever they are.
    void rawFromStartToStop() {
        sock_->Connect("h", "1");
        innerEvents()->OnConnect();
        inner_.arriveAt(kBase, "before");
        innerEvents()->OnDataArrival(0);
        QVERIFY(sock_->startLog(path_, SessionLog::Kind::Raw, false, nullptr));
        inner_.arriveAt(kBase + 1, QByteArray("\xFF\xFB\x01\0\r", 5));
        innerEvents()->OnDataArrival(0);
        sock_->SendData("typed\r\n");
        inner_.arriveAt(kBase + 2, "not yet announced");
        sock_->stopLog();
        inner_.arriveAt(kBase + 3, "after");
        innerEvents()->OnDataArrival(0);
        QCOMPARE(readAll(path_), QByteArray("\xFF\xFB\x01\0\rnot yet announced", 22));
    }

    // Not logging, it looks at nothing: no tap, and the calls are the receiver's own.
    void idleLooksAtNothing() {
        QVERIFY(!inner_.tap);
        sock_->Connect("h", "1");
        innerEvents()->OnConnect();
        inner_.arriveAt(kBase, "x");
        innerEvents()->OnDataArrival(0);
        sock_->SendData("y");
        innerEvents()->OnClose();
        sock_->Close();
        QCOMPARE(inner_.calls, (QStringList{"Connect(h|1)", "SendData(y)", "Close"}));
        QVERIFY(sock_->startLog(path_, SessionLog::Kind::Raw, false, nullptr));
        QVERIFY(inner_.tap);
        sock_->stopLog();
        QVERIFY(!inner_.tap);
    }

    // Bytes read before the notification that the connection opened: the log has it open at
    // their time, once.
    void bytesBeforeTheConnectNotification() {
        QVERIFY(sock_->startLog(path_, SessionLog::Kind::Text, false, nullptr));
        sock_->Connect("h", "7");
        inner_.startBuffer();
        inner_.arriveAt(kBase + 5, "hi\n");
        now_ = kBase + 9;
        innerEvents()->OnConnect();
        innerEvents()->OnDataArrival(0);
        sock_->stopLog();
        QCOMPARE(readAll(path_), QByteArray(AT "00.005 * connected to h:7\n" AT "00.005 < hi\n"));
        QCOMPARE(receiver_.heard, (QStringList{"Connect", "DataArrival"}));
    }

    // A real server over loopback, two connections, a mix of bytes in many writes: the raw log
    // holds exactly what was sent after logging started and before it stopped, across both.
    void rawAgainstRealServer() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        TcpWinsock real;
        SessionLog log;
        LoggedWinsock sock(real, log);
        Receiver receiver;
        sock.SetEvents(&receiver);
        auto session = [&](const QList<QByteArray>& writes, const std::function<void(int)>& after) {
            receiver.heard.clear();
            sock.Connect("127.0.0.1", QString::number(server.serverPort()));
            QVERIFY(server.waitForNewConnection(5000));
            QTcpSocket* peer = server.nextPendingConnection();
            QVERIFY(waitUntil([&] { return receiver.heard.contains("Connect"); }));
            qsizetype total = 0;
            for (int i = 0; i < writes.size(); ++i) {
                peer->write(writes[i]);
                QVERIFY(peer->waitForBytesWritten(5000));
                total += writes[i].size();
                ReceivedData data;
                QVERIFY(waitUntil([&] {
                    real.PeekData(data);
                    return data.size == total;
                }));
                after(i);
            }
            peer->disconnectFromHost();
            QVERIFY(waitUntil([&] { return receiver.heard.contains("Close"); }));
            delete peer;
        };
        QByteArray binary;
        for (int b = 0; b < 256; ++b) binary.append(char(b));
        const QList<QByteArray> first{"220 hello\r\npart of a li", "ne\r\n" + binary};
        const QList<QByteArray> second{binary.repeated(300), "caf\xE9 \xC3",
                                       "\xA9\r\nhalf a li", "ne\r\n"};
        QByteArray expected;
        session(first, [&](int i) {
            if (i == 0) QVERIFY(sock.startLog(path_, SessionLog::Kind::Raw, false, nullptr));
            if (i >= 1) expected += first[i];
        });
        session(second, [&](int i) {
            if (i < 3) expected += second[i];
            if (i == 2) sock.stopLog();
        });
        QCOMPARE(readAll(path_).toHex(), expected.toHex());
    }
};

QTEST_GUILESS_MAIN(LoggedWinsockTest)
#include "tst_loggedwinsock.moc"
