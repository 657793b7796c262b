// Decoding received bytes that arrive in pieces gives the text of all the bytes at once.
#include <QRandomGenerator>
#include <QtTest>

#include "socket/Utf8Stream.h"

using namespace tolvik;

class Utf8StreamTest : public QObject {
    Q_OBJECT
private slots:
    void everySplitMatchesWholeDecode_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("ascii") << QByteArray("HELP\r\n");
        QTest::newRow("two, three, four bytes")
            << QByteArray("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
        QTest::newRow("stray continuation") << QByteArray(
            "a\x80\x80"
            "b");
        QTest::newRow("lead then ascii") << QByteArray(
            "\xE2"
            "A\xF0\x9F"
            "B");
        QTest::newRow("overlong and invalid leads") << QByteArray("\xC0\x80\xF5\xFF\xE0\x80\x80");
        QTest::newRow("truncated at end") << QByteArray("ok\xF0\x9F\x98");
        QTest::newRow("surrogate encoded") << QByteArray("\xED\xA0\x80x");
        QTest::newRow("nul") << QByteArray("a\0b", 3);
        // fromUtf8 drops a byte order mark at the start of what it is given: only the stream's
        // first one may go, however the stream was cut.
        QTest::newRow("byte order marks") << QByteArray(
            "\xEF\xBB\xBF\xEF\xBB\xBF"
            "a\xEF\xBB\xBF");
    }

    // Every way of cutting the bytes into two or three pieces.
    void everySplitMatchesWholeDecode() {
        QFETCH(QByteArray, bytes);
        const QString whole = QString::fromUtf8(bytes);
        for (qsizetype i = 0; i <= bytes.size(); ++i) {
            for (qsizetype j = i; j <= bytes.size(); ++j) {
                Utf8Stream stream;
                QString text = stream.decode(bytes.first(i));
                text += stream.decode(bytes.sliced(i, j - i));
                text += stream.decode(bytes.sliced(j));
                text += stream.finish();
                QCOMPARE(text, whole);
            }
        }
    }

    void randomPieces() {
        QRandomGenerator rng(42);
        QByteArray bytes;
        for (int i = 0; i < 20000; ++i) bytes += char(rng.bounded(256));
        Utf8Stream stream;
        QString text;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype n = qMin<qsizetype>(rng.bounded(1, 9), bytes.size() - at);
            text += stream.decode(bytes.sliced(at, n));
            at += n;
        }
        text += stream.finish();
        QCOMPARE(text, QString::fromUtf8(bytes));
    }

    // decodeAppend writes onto the end of a string that already holds text, and a reset stream
    // starts over: its first byte order mark is left out again.
    void appendsInPlaceAndStartsOver() {
        Utf8Stream stream;
        QString text = "x";
        stream.decodeAppend("\xEF\xBB\xBF\xC3", text);
        QCOMPARE(text, QString("x"));
        stream.decodeAppend("\xA9\xEF\xBB\xBF", text);
        QCOMPARE(text, QString::fromUtf16(u"x\u00E9\uFEFF"));
        stream.decodeAppend("\xE2\x82", text);
        stream.reset();
        stream.decodeAppend("\xEF\xBB\xBFy", text);
        QCOMPARE(text, QString::fromUtf16(u"x\u00E9\uFEFFy"));
        QCOMPARE(stream.finish(), QString());
    }
};

QTEST_APPLESS_MAIN(Utf8StreamTest)
#include "tst_utf8stream.moc"
