// The read-ahead pacing of the socket control: room, cuts, when to announce, what it learns.
#include <QRandomGenerator>
#include <QtTest>

#include "socket/ReadPacer.h"

using namespace tolvik;

namespace {

// A pacer with an allowance of exactly `units` (1 ns a unit, no lower bound in the way).
ReadPacer smallPacer(qint64 units = 100) {
    ReadPacer::Limits limits;
    limits.viewBudgetNs = units;
    limits.minAhead = 1;
    limits.maxAhead = 1 << 20;
    limits.initialNsPerUnit = 1.0;
    return ReadPacer(limits);
}

}  // namespace

class ReadPacerTest : public QObject {
    Q_OBJECT
private slots:
    void roomShrinksWithWhatIsRead() {
        ReadPacer pacer = smallPacer(1000);
        QCOMPARE(pacer.room(), 1000);
        pacer.read(100, 0);
        QCOMPARE(pacer.room(), 900);
        pacer.read(100, 10);  // each break weighs as much as breakWeight more bytes
        QCOMPARE(pacer.room(), 800 - 10 * pacer.limits().breakWeight);
        QCOMPARE(pacer.ahead(), 200);
        pacer.read(5000, 0);
        QCOMPARE(pacer.room(), 0);
        const ReadPacer::Batch batch = pacer.take();
        QCOMPARE(batch.bytes, 5200);
        QCOMPARE(batch.units, 5200 + 10 * pacer.limits().breakWeight);
        QCOMPARE(pacer.ahead(), 0);
        QCOMPARE(pacer.room(), 1000);
    }

    void fitCutsWhereTheRoomEnds_data() {
        QTest::addColumn<qint64>("before");  // units read before, of the room of 100
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("taken");
        QTest::addColumn<qint64>("breaks");
        const QByteArray a95(95, 'a');
        // clang-format off
        QTest::newRow("fits")                   << qint64(0)  << QByteArray("abc")       << qsizetype(3)   << qint64(0);
        QTest::newRow("exactly the room")       << qint64(0)  << QByteArray(100, 'a')    << qsizetype(100) << qint64(0);
        QTest::newRow("one byte over")          << qint64(0)  << QByteArray(101, 'a')    << qsizetype(100) << qint64(0);
        QTest::newRow("line feeds weigh nine")  << qint64(0)  << QByteArray(20, '\n')    << qsizetype(11)  << qint64(11);
        QTest::newRow("CR LF")                  << qint64(0)  << QByteArray("\r\n").repeated(10) << qsizetype(11) << qint64(11);
        QTest::newRow("a break that won't fit") << qint64(0)  << a95 + "\nb"             << qsizetype(95)  << qint64(0);
        QTest::newRow("the room was used")      << qint64(96) << QByteArray("ab")        << qsizetype(2)   << qint64(0);
        QTest::newRow("always one byte")        << qint64(99) << QByteArray("\n\n")      << qsizetype(1)   << qint64(1);
        QTest::newRow("no room")                << qint64(100) << QByteArray("a")        << qsizetype(0)   << qint64(0);
        QTest::newRow("nothing")                << qint64(0)  << QByteArray()            << qsizetype(0)   << qint64(0);
        // clang-format on
    }
    void fitCutsWhereTheRoomEnds() {
        QFETCH(qint64, before);
        QFETCH(QByteArray, bytes);
        ReadPacer pacer = smallPacer(100);
        pacer.read(before, 0);
        qint64 breaks = -1;
        QTEST(pacer.fit(bytes, breaks), "taken");
        QTEST(breaks, "breaks");
    }

    void announceDelay_data() {
        QTest::addColumn<qint64>("read");      // bytes read ahead, of a room of 100
        QTest::addColumn<qint64>("interval");  // ms
        QTest::addColumn<qint64>("since");     // ms since the last DataArrival; -1: none yet
        QTest::addColumn<qint64>("delay");
        // clang-format off
        QTest::newRow("nothing to tell")       << qint64(0)   << qint64(16) << qint64(3)  << qint64(-1);
        QTest::newRow("first data at once")    << qint64(5)   << qint64(16) << qint64(-1) << qint64(0);
        QTest::newRow("a trickle waits")       << qint64(5)   << qint64(16) << qint64(3)  << qint64(13);
        QTest::newRow("the interval is over")  << qint64(5)   << qint64(16) << qint64(40) << qint64(0);
        QTest::newRow("a full budget goes")    << qint64(100) << qint64(16) << qint64(3)  << qint64(0);
        QTest::newRow("no interval")           << qint64(5)   << qint64(0)  << qint64(0)  << qint64(0);
        QTest::newRow("a long interval")       << qint64(5)   << qint64(400) << qint64(10) << qint64(390);
        // clang-format on
    }
    void announceDelay() {
        QFETCH(qint64, read);
        QFETCH(qint64, interval);
        QFETCH(qint64, since);
        ReadPacer pacer = smallPacer(100);
        pacer.setInterval(interval);
        pacer.read(read, 0);
        QTEST(pacer.announceDelay(since), "delay");
    }

    // The allowance follows how long the view took: up at once, down by at most half a refresh.
    void learnsTheViewsRate() {
        ReadPacer pacer;
        const ReadPacer::Limits& l = pacer.limits();
        QCOMPARE(pacer.room(), qint64(l.viewBudgetNs / l.initialNsPerUnit));
        pacer.learn({1 << 20, 1 << 20}, qint64(80) << 20);  // 80 ns a unit
        QCOMPARE(pacer.room(), l.viewBudgetNs / 80);
        pacer.learn({100000, 100000}, 100000);  // 1 ns a unit: halves the estimate, no more
        QCOMPARE(pacer.room(), l.viewBudgetNs / 40);
        pacer.learn({100000, 100000}, 3000000);  // 30 ns: lower than 40, taken as it is
        QCOMPARE(pacer.room(), l.viewBudgetNs / 30);
    }

    // A small refresh that took long says more about the view's fixed costs than about its rate,
    // unless it used much of the budget.
    void smallSlowRefreshes_data() {
        QTest::addColumn<qint64>("units");
        QTest::addColumn<qint64>("ns");
        QTest::addColumn<bool>("learned");
        const qint64 budget = ReadPacer::Limits{}.viewBudgetNs, min = ReadPacer::Limits{}.minAhead;
        // clang-format off
        QTest::newRow("small and quick")      << qint64(100)  << budget / 4 << false;
        QTest::newRow("small, half a budget") << qint64(100)  << budget / 2 << true;
        QTest::newRow("large enough")         << min          << budget / 4 << true;
        // clang-format on
    }
    void smallSlowRefreshes() {
        QFETCH(qint64, units);
        QFETCH(qint64, ns);
        QFETCH(bool, learned);
        ReadPacer pacer;
        const double before = pacer.nsPerUnit();
        pacer.learn({units, units}, ns);
        QCOMPARE(pacer.nsPerUnit() != before, learned);
    }

    // However far off one refresh was, the allowance stays within bounds and comes back within
    // a few refreshes.
    void allowanceStaysWithinBounds() {
        ReadPacer pacer;
        const ReadPacer::Limits& l = pacer.limits();
        pacer.learn({1 << 20, 1 << 20}, qint64(1) << 40);  // a view that hung
        QCOMPARE(pacer.room(), l.minAhead);
        int refreshes = 0;  // then a view at 1 ns a unit
        for (; pacer.room() < l.viewBudgetNs / 2 && refreshes < 100; ++refreshes)
            pacer.learn({pacer.room(), pacer.room()}, pacer.room());
        QVERIFY2(refreshes <= 12, qPrintable(QString::number(refreshes)));

        for (int i = 0; i < 100; ++i) pacer.learn({1 << 20, 1 << 20}, 0);  // a view for free
        QCOMPARE(pacer.room(), l.maxAhead);
        pacer.learn({l.maxAhead, l.maxAhead}, l.maxAhead * 100);  // then 100 ns a unit
        QCOMPARE(pacer.room(), l.viewBudgetNs / 100);
    }

    void restartForgetsWhatIsAheadNotTheRate() {
        ReadPacer pacer;
        pacer.learn({1 << 20, 1 << 20}, qint64(20) << 20);
        const qint64 room = pacer.room();
        pacer.read(1000, 10);
        pacer.restart();
        QCOMPARE(pacer.ahead(), 0);
        QCOMPARE(pacer.room(), room);
        QCOMPARE(pacer.announceDelay(-1), -1);
    }

    void countsBreakBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray mixed;
        QRandomGenerator rng(7);
        for (int i = 0; i < 1000; ++i) mixed += "ab\r\n\n\rx\0"[rng.bounded(8)];
        // clang-format off
        QTest::newRow("empty")           << QByteArray();
        QTest::newRow("63 breaks")       << QByteArray(63, '\n');
        QTest::newRow("a block of them") << QByteArray(64, '\r');
        QTest::newRow("65 breaks")       << QByteArray(65, '\n');
        QTest::newRow("200 CR LF")       << QByteArray("\r\n").repeated(100);
        QTest::newRow("mixed")           << mixed;
        QTest::newRow("no breaks")       << QByteArray(300, 'x');
        QTest::newRow("high bytes")      << QByteArray(130, '\x8a') + "\n";
        // clang-format on
    }
    void countsBreakBytes() {
        QFETCH(QByteArray, bytes);
        QCOMPARE(countBreakBytes(bytes), qint64(bytes.count('\n') + bytes.count('\r')));
    }
};

QTEST_APPLESS_MAIN(ReadPacerTest)
#include "tst_readpacer.moc"
