// The received bytes' budget (a byte of memory a byte, four a line break): when its buffer grows,
// by how much, and when reading must pause.
#include <QtTest>

#include "socket/TextBudget.h"

using namespace tolvik;

class TextBudgetTest : public QObject {
    Q_OBJECT

private slots:
    void roomFor_data() {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("breaksTaken");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("capacity");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("breaks");
        QTest::addColumn<qint64>("room");
        // Both constants are qint64, so the byte counts in the rows below stay 64-bit values,
        // which the qint64 columns need; the literal zeros are wrapped in qint64 for the same
        // reason.
        constexpr qint64 Mi = 1 << 20, Gi = qint64(1) << 30;
        // clang-format off
        QTest::newRow("fits: no growth")        << 100 * Mi << qint64(0) << Mi      << 2 * Mi  << qint64(1000) << qint64(0) << 2 * Mi;
        // Size 100 with 200 more bytes must grow, and it grows to at least 1 MiB past the size:
        // 100 + Mi.
        QTest::newRow("grows at least 1 Mi")    << 100 * Mi << qint64(0) << qint64(100) << qint64(100) << qint64(200) << qint64(0) << 100 + Mi;
        // 8 GiB grows by a quarter, 2 GiB, because that is more than 1 MiB: 10 GiB.
        QTest::newRow("grows by a quarter")     << 64 * Gi  << qint64(0) << 8 * Gi  << 8 * Gi  << Mi           << qint64(0) << 10 * Gi;
        QTest::newRow("a big read, as needed")  << 100 * Mi << qint64(0) << qint64(0) << qint64(0) << 3 * Mi << qint64(0) << 3 * Mi;
        QTest::newRow("the whole budget")       << 10 * Mi  << qint64(0) << qint64(0) << qint64(0) << 10 * Mi << qint64(0) << 10 * Mi;
        // 9 MiB plus a quarter would be 11.25 MiB; the room is capped at the 10 MiB limit.
        QTest::newRow("growth stops at budget") << 10 * Mi  << qint64(0) << 9 * Mi  << 9 * Mi  << Mi / 2       << qint64(0) << 10 * Mi;
        QTest::newRow("the last byte fits")     << 10 * Mi  << qint64(0) << 10 * Mi - 1 << 10 * Mi << qint64(1) << qint64(0) << 10 * Mi;
        // A zero room means reading must pause.
        QTest::newRow("past the budget")        << 10 * Mi  << qint64(0) << 10 * Mi << 10 * Mi << qint64(1)    << qint64(0) << qint64(0);
        // Mi/4 breaks already taken cost 4 bytes each, 1 MiB, leaving 9 MiB for bytes; the 10 MiB
        // growth is cut to that.
        QTest::newRow("the index counts too")   << 10 * Mi  << Mi / 4    << 8 * Mi  << 8 * Mi  << qint64(10)   << qint64(0) << 9 * Mi;
        // 8 MiB plus Mi/2 bytes plus Mi/2 breaks at 4 bytes each is 10.5 MiB, over the 10 MiB
        // limit, so the room is 0.
        QTest::newRow("breaks read count")      << 10 * Mi  << qint64(0) << 8 * Mi  << 8 * Mi  << Mi / 2       << Mi / 2    << qint64(0);
        // clang-format on
    }

    void roomFor() {
        QFETCH(qint64, limit);
        QFETCH(qint64, breaksTaken);
        QFETCH(qint64, size);
        QFETCH(qint64, capacity);
        QFETCH(qint64, bytes);
        QFETCH(qint64, breaks);
        TextBudget budget;
        budget.setLimit(limit);
        budget.took(breaksTaken);
        QTEST(budget.roomFor(size, capacity, bytes, breaks), "room");
    }

    void raiseAndRestart() {
        TextBudget budget;
        budget.setLimit(10 << 20);
        budget.took(1 << 20);
        QCOMPARE(budget.roomFor(6 << 20, 6 << 20, 1, 0), 0);  // 6 MiB bytes + 4 MiB index
        budget.restart();
        // After restart the 1 MiB of breaks no longer counts, so the same read fits.
        QVERIFY(budget.roomFor(6 << 20, 6 << 20, 1, 0) > 0);
        budget.raise();
        // Here raise takes the limit from 10 MiB to 15 MiB.
        QCOMPARE(budget.limit(), 15 << 20);
    }
};

QTEST_APPLESS_MAIN(TextBudgetTest)
#include "tst_textbudget.moc"
