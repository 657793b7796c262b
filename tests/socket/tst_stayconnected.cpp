// Keeping the user's connection up: the waits, what starts and ends them, over a fake clock and
// a recording socket control.
#include <QtTest>

#include "socket/StayConnected.h"
#include "tests/fakes/EventLog.h"
#include "tests/fakes/FakeWinsock.h"

using namespace tolvik;
using namespace tolvik::test;

namespace {

// A clock that moves only when told, and a timer that records each wait it is given.
class FakeTimer : public WaitTimer {
public:
    qint64 clock = 0;
    QList<qint64> waits;
    std::function<void()> due;
    bool running = false;

    qint64 now() const override { return clock; }
    void start(qint64 ms, std::function<void()> d) override {
        waits << ms;
        due = std::move(d);
        running = true;
    }
    void stop() override { running = false; }
    bool active() const override { return running; }
    // The wait is over.
    bool fire() {
        if (!running) return false;
        running = false;
        due();
        return true;
    }
};

// A socket control whose connection went over to TLS after it opened.
class UpgradedWinsock : public FakeWinsock, public Encryption {
public:
    Encryption* encryption() override { return this; }
    QString unavailable() const override { return {}; }
    bool canStartTls() const override { return false; }
    void startTls() override {}
    TlsDetails details() const override { return {}; }
    void setReviewer(Reviewer) override {}
    void answer(quint64, bool) override {}
    bool upgraded() const override { return true; }
};

}  // namespace

class StayConnectedTest : public QObject {
    Q_OBJECT

private slots:
    // A script of what happens, word by word, and the waits it must start, in milliseconds
    // (no jitter). Words: connect (the user's request to h:p), other (the user's request
    // elsewhere), up (the connection opens), close (the peer closes), error<n>, fire (the wait
    // is over: the attempt is made), age<s> (seconds pass), disconnect (the user's Close),
    // off / on (the check box).
    void waits_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QList<qint64>>("waits");
        QTest::addColumn<bool>("waiting");  // a wait runs at the end
        QTest::addColumn<int>("attempts");  // connect requests made by the reconnection
        using W = QList<qint64>;
        // clang-format off
        QTest::newRow("peer closes")          << "connect up close"                          << W{1000} << true << 0;
        QTest::newRow("reset after up")       << "connect up error1007"                      << W{1000} << true << 0;
        QTest::newRow("attempt made")         << "connect up close fire up"                  << W{1000} << false << 1;
        QTest::newRow("failures double")      << "connect up close fire error1005 fire error1006 fire error1004" << W{1000, 2000, 4000, 8000} << true << 3;
        QTest::newRow("up briefly: doubles")  << "connect up close fire up age59 close"      << W{1000, 2000} << true << 1;
        QTest::newRow("a minute up: from 1 s") << "connect up close fire up age60 close"     << W{1000, 1000} << true << 1;
        QTest::newRow("caps at a minute")     << "connect up close fire error1005 fire error1005 fire error1005 fire error1005 fire error1005 fire error1005 fire error1005 fire error1005"
                                              << W{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000} << true << 8;
        QTest::newRow("first request fails")  << "connect error1005"                         << W{} << false << 0;
        QTest::newRow("turned off: nothing")  << "off connect up close"                      << W{} << false << 0;
        QTest::newRow("disconnect in a wait") << "connect up close disconnect"               << W{1000} << false << 0;
        QTest::newRow("off in a wait")        << "connect up close off"                      << W{1000} << false << 0;
        QTest::newRow("on again: no old wait") << "connect up close off on"                  << W{1000} << false << 0;
        QTest::newRow("connect elsewhere")    << "connect up close other"                    << W{1000} << false << 0;
        QTest::newRow("elsewhere, up, lost")  << "connect up close other up close"           << W{1000, 1000} << true << 0;
        QTest::newRow("certificate refused")  << "connect up close fire error1010"           << W{1000} << false << 1;
        QTest::newRow("disconnect, then lost") << "connect up disconnect close"              << W{} << false << 0;
        // clang-format on
    }
    void waits() {
        QFETCH(QString, script);
        FakeWinsock inner;
        auto* timer = new FakeTimer;
        StayConnected stay(inner, std::unique_ptr<WaitTimer>(timer), Backoff([] { return 0.0; }));
        EventLog log;
        stay.SetEvents(&log);
        stay.setEnabled(true);
        int attempts = 0;
        stay.setDue([&](const QString& host, const QString& port) {
            ++attempts;
            stay.Close();
            stay.Connect(host, port);
        });
        for (const QString& word : script.split(u' ')) {
            if (word == "connect") {
                stay.Close();
                stay.Connect("h", "p");
            } else if (word == "other") {
                stay.Close();
                stay.Connect("elsewhere", "q");
            } else if (word == "up") {
                inner.events->OnConnect();
            } else if (word == "close") {
                inner.events->OnClose();
            } else if (word.startsWith("error")) {
                inner.events->OnError(SocketError::make(word.mid(5).toInt(), {}));
            } else if (word == "fire") {
                QVERIFY2(timer->fire(), qPrintable("no wait to end at: " + word));
            } else if (word.startsWith("age")) {
                timer->clock += word.mid(3).toInt() * 1000;
            } else if (word == "disconnect") {
                stay.Close();
            } else if (word == "off" || word == "on") {
                stay.setEnabled(word == "on");
            } else {
                QFAIL(qPrintable("unknown word " + word));
            }
        }
        QTEST(timer->waits, "waits");
        QTEST(stay.waiting(), "waiting");
        QTEST(attempts, "attempts");
        // Every notification reached the receiver, and each attempt went to the same place.
        QCOMPARE(log.notes.size(),
                 script.count("up") + script.count("close") + script.count("error"));
        const QString target = script.contains("other") ? "Connect(elsewhere|q)" : "Connect(h|p)";
        if (attempts > 0) QCOMPARE(inner.calls.last(), target);
    }

    // A connection upgraded to TLS by hand would come back in plaintext: it is not made again.
    void upgradedIsNotMadeAgain() {
        UpgradedWinsock inner;
        auto* timer = new FakeTimer;
        StayConnected stay(inner, std::unique_ptr<WaitTimer>(timer));
        EventLog log;
        stay.SetEvents(&log);
        stay.setEnabled(true);
        stay.Connect("h", "p");
        inner.events->OnConnect();
        inner.events->OnClose();
        QVERIFY(!stay.waiting());
        QVERIFY(timer->waits.isEmpty());
        QCOMPARE(log.notes, (QStringList{"Connect", "Close"}));
    }

    // Each wait lies within ±20 % of its step, and the jitter does not carry into the next step.
    void jitter() {
        for (const double j : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
            Backoff backoff([j] { return j; });
            QCOMPARE(backoff.next(), qRound64(1000 * (1 + 0.2 * j)));
            QCOMPARE(backoff.next(), qRound64(2000 * (1 + 0.2 * j)));
        }
        Backoff random;
        for (int i = 0; i < 200; ++i) {
            const qint64 wait = random.next();
            random.reset();
            QVERIFY2(wait >= 800 && wait <= 1200, qPrintable(QString::number(wait)));
        }
    }

    // Operations pass through to the socket control wrapped, and its notifications come out.
    void passesThrough() {
        FakeWinsock inner;
        StayConnected stay(inner, std::make_unique<FakeTimer>());
        EventLog log;
        stay.SetEvents(&log);
        stay.Connect("h", "1");
        stay.SendData("x");
        stay.SetEncoding(*encodingById("latin-1"));
        QCOMPARE(inner.encoding, encodingById("latin-1"));
        ReceivedData data;
        inner.arrive("abc");
        inner.ended = true;
        stay.PeekData(data);
        QVERIFY(data.bytes == inner.received);  // the inner socket's own buffer, not a copy
        QCOMPARE(data.size, 3);
        QVERIFY(data.ended);
        stay.Close();
        QCOMPARE(inner.calls, (QStringList{"Connect(h|1)", "SendData(x)", "PeekData", "Close"}));
        inner.events->OnDataArrival(3);
        QCOMPARE(log.notes, QStringList{"DataArrival"});
        stay.SetEvents(nullptr);
        QCOMPARE(inner.events, nullptr);
        QVERIFY(!stay.enabled());  // off until the window says otherwise
    }
};

QTEST_GUILESS_MAIN(StayConnectedTest)
#include "tst_stayconnected.moc"
