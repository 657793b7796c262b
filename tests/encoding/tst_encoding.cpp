// The encodings: each 8-bit table against Python's codecs, and what lines become on the wire.
#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

#include "encoding/Encoding.h"

using namespace tolvik;

class EncodingTest : public QObject {
    Q_OBJECT

private slots:
    // Each table's upper half is what Python's codec of that name decodes bytes 80 to FF to (0
    // where it decodes nothing); and every byte that is a character is that character's byte.
    void tablesAgreeWithPython_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("python");
        QTest::newRow("latin-1") << "latin-1"
                                 << "latin-1";
        QTest::newRow("windows-1252") << "windows-1252"
                                      << "cp1252";
        QTest::newRow("cp437") << "cp437"
                               << "cp437";
    }
    void tablesAgreeWithPython() {
        QFETCH(QString, id);
        QFETCH(QString, python);
        const Encoding* encoding = encodingById(id);
        QVERIFY(encoding);
        QProcess reference;
        reference.start("python3", {"-c",
                                    "import sys\n"
                                    "for b in range(256):\n"
                                    "    try: print(ord(bytes([b]).decode(sys.argv[1])))\n"
                                    "    except UnicodeDecodeError: print(0)\n",
                                    python});
        if (!reference.waitForStarted(10000)) QSKIP("no python3 here to compare with");
        QVERIFY(reference.waitForFinished(20000));
        const QList<QByteArray> lines = reference.readAllStandardOutput().trimmed().split('\n');
        QCOMPARE(lines.size(), 256);
        for (int b = 0; b < 256; ++b) {
            const char16_t c = encoding->character(uchar(b));
            QVERIFY2(c == lines[b].toUInt(), qPrintable(QString("byte %1").arg(b, 2, 16)));
            if (c == 0 && b != 0) continue;
            QByteArray out;
            QCOMPARE(encoding->encode(QString(QChar(c)), out), -1);
            QCOMPARE(out, QByteArray(1, char(b)));
        }
    }

    // Text to bytes: characters in each encoding, raw bytes in all of them, and where a
    // character that an encoding cannot hold stops it.
    void encode_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("refusedAt");
        const QString raw = QString("a") + rawByte(0xFF) + rawByte(0x80) + rawByte(0x03);
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        // clang-format off
        QTest::newRow("utf-8 é")          << "utf-8"        << QString::fromUtf8("café") << QByteArray("caf\xC3\xA9") << -1;
        QTest::newRow("utf-8 € and pair") << "utf-8"        << QString::fromUtf8("€") + emoji << QByteArray("\xE2\x82\xAC\xF0\x9F\x98\x80") << -1;
        QTest::newRow("utf-8 raw")        << "utf-8"        << raw  << QByteArray("a\xFF\x80\x03", 4) << -1;
        QTest::newRow("utf-8 half pair")  << "utf-8"        << QString("ab") + QChar(0xD800) << QByteArray("ab") << 2;
        QTest::newRow("utf-8 lone DC00")  << "utf-8"        << QString("a") + QChar(0xDC41) << QByteArray("a") << 1;
        QTest::newRow("latin-1 é")        << "latin-1"      << QString::fromUtf8("café") << QByteArray("caf\xE9") << -1;
        QTest::newRow("latin-1 raw")      << "latin-1"      << raw  << QByteArray("a\xFF\x80\x03", 4) << -1;
        QTest::newRow("latin-1 €")        << "latin-1"      << QString::fromUtf8("a€b") << QByteArray("a") << 1;
        QTest::newRow("latin-1 emoji")    << "latin-1"      << emoji << QByteArray() << 0;
        QTest::newRow("windows-1252 €")   << "windows-1252" << QString::fromUtf8("€5") << QByteArray("\x80" "5") << -1;
        QTest::newRow("cp437 box")        << "cp437"        << QString::fromUtf8("┌─┐") << QByteArray("\xDA\xC4\xBF") << -1;
        QTest::newRow("cp437 ÿ")          << "cp437"        << QString::fromUtf8("ÿ") << QByteArray("\x98") << -1;
        QTest::newRow("empty")            << "cp437"        << QString() << QByteArray() << -1;
        // clang-format on
    }
    void encode() {
        QFETCH(QString, id);
        QFETCH(QString, text);
        const Encoding* encoding = encodingById(id);
        QVERIFY(encoding);
        QByteArray out;
        QTEST(int(encoding->encode(text, out)), "refusedAt");
        QTEST(out, "bytes");
    }

    // The menu's choices, UTF-8 first and the default.
    // What an encoding cannot hold goes as UTF-8, half of a pair alone as U+FFFD, and nothing
    // after it is lost.
    void encodeOrUtf8_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("fellBack");
        QTest::newRow("all held") << "latin-1" << QString::fromUtf16(u"caf\u00e9") << QByteArray("caf\xE9") << 0;
        QTest::newRow("euro in Latin-1") << "latin-1" << QString::fromUtf16(u"1\u20ac2") << QByteArray("1\xE2\x82\xAC" "2") << 1;
        QTest::newRow("a pair") << "cp437" << QString::fromUtf16(u"\U0001F600!") << QByteArray("\xF0\x9F\x98\x80!") << 1;
        QTest::newRow("half a pair, then a letter") << "latin-1" << QString::fromUtf16(u"\xD800" "A") << QByteArray("\xEF\xBF\xBD" "A") << 1;
        QTest::newRow("half a pair in UTF-8") << "utf-8" << QString::fromUtf16(u"a\xDBFF") << QByteArray("a\xEF\xBF\xBD") << 1;
    }
    void encodeOrUtf8() {
        QFETCH(QString, id);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(int, fellBack);
        QByteArray out;
        QCOMPARE(encodingById(id)->encodeOrUtf8(text, out), fellBack);
        QCOMPARE(out.toHex(' '), bytes.toHex(' '));
    }

    void list() {
        QStringList names;
        for (const Encoding* e : encodings()) names << e->menuText();
        QCOMPARE(names,
                 (QStringList{"&UTF-8", "&Latin-1 (ISO 8859-1)", "&Windows-1252", "&DOS (CP437)"}));
        QCOMPARE(&utf8(), encodings().first());
        QVERIFY(utf8().isUtf8());
        QCOMPARE(encodingById("nonesuch"), nullptr);
    }

    // Bytes to text against Python's codecs with surrogateescape, which turns each byte that
    // does not decode into U+DC00 plus the byte, one for each byte, as rawByte does: random
    // blocks heavy in bytes that start, continue and break UTF-8 sequences, and every byte.
    void decodeAgreesWithPython_data() {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("python");
        QTest::newRow("utf-8") << "utf-8"
                               << "utf-8";
        QTest::newRow("latin-1") << "latin-1"
                                 << "latin-1";
        QTest::newRow("windows-1252") << "windows-1252"
                                      << "cp1252";
        QTest::newRow("cp437") << "cp437"
                               << "cp437";
    }
    void decodeAgreesWithPython() {
        QFETCH(QString, id);
        QFETCH(QString, python);
        const Encoding& encoding = *encodingById(id);
        QRandomGenerator rng(1234);
        const QByteArray pool(
            "\x00\x0D\x0A"
            "a\x7F\x80\x8F\x90\x9F\xA0\xBF\xC0\xC1\xC2\xDF\xE0"
            "\xE1\xEC\xED\xEE\xEF\xF0\xF1\xF3\xF4\xF5\xFE\xFF\xBB\xBD",
            31);
        QList<QByteArray> blocks;
        QByteArray every;
        for (int b = 0; b < 256; ++b) every.append(char(b));
        blocks << every
               << QByteArray(
                      "\xEF\xBB\xBF"
                      "caf\xE9 \xF0\x9F\x98\x80\xED\xA0\x80");
        for (int i = 0; i < 300; ++i) {
            QByteArray block;
            for (int n = rng.bounded(1, 24); n > 0; --n)
                block += pool[rng.bounded(int(pool.size()))];
            blocks << block;
        }
        QProcess reference;
        reference.start(
            "python3",
            {"-c",
             "import sys\n"
             "for line in sys.stdin:\n"
             "    text = bytes.fromhex(line.strip()).decode(sys.argv[1], 'surrogateescape')\n"
             "    print(' '.join('%x' % ord(c) for c in text))\n",
             python});
        if (!reference.waitForStarted(10000)) QSKIP("no python3 here to compare with");
        for (const QByteArray& block : blocks) reference.write(block.toHex() + "\n");
        reference.closeWriteChannel();
        QVERIFY(reference.waitForFinished(20000));
        const QList<QByteArray> lines = reference.readAllStandardOutput().split('\n');
        QVERIFY(lines.size() >= blocks.size());
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            QString text;
            QCOMPARE(encoding.decode(blocks[i], text), blocks[i].size());
            // Code points as Python prints them: a pair as one, a lone surrogate as itself.
            QStringList codes;
            for (qsizetype k = 0; k < text.size(); ++k) {
                const bool pair = text[k].isHighSurrogate() && k + 1 < text.size() &&
                                  text[k + 1].isLowSurrogate();
                codes << QString::number(
                    pair ? QChar::surrogateToUcs4(text[k], text[k + 1]) : text[k].unicode(), 16);
                k += pair ? 1 : 0;
            }
            QCOMPARE(codes.join(u' '), QString::fromLatin1(lines[i]));
        }
    }

    // The counts and places that stand in for a decoded text: measure() counts what decode()
    // makes and stops at a character boundary; byteOfUnit() finds where each unit's character
    // starts; with `more`, a sequence cut short at the end waits, and nothing else does.
    void measureAndPlacesAgreeWithDecode() {
        QRandomGenerator rng(99);
        const QByteArray pool("a\r\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xFF\x80\xED\xA0", 17);
        for (const Encoding* encoding : encodings()) {
            for (int round = 0; round < 400; ++round) {
                QByteArray bytes;
                for (int n = rng.bounded(0, 40); n > 0; --n)
                    bytes += pool[rng.bounded(int(pool.size()))];
                QString whole;
                encoding->decode(bytes, whole);
                qsizetype units = 0;
                QCOMPARE(encoding->measure(bytes, bytes.size(), units), bytes.size());
                QCOMPARE(units, whole.size());
                // Where each unit's character starts, and how much a prefix of the bytes makes.
                for (qsizetype unit = 0; unit <= whole.size(); ++unit) {
                    const qsizetype byte = encoding->byteOfUnit(bytes, unit);
                    QString before;
                    encoding->decode(bytes.first(byte), before);
                    const bool secondHalf = unit > 0 && unit < whole.size() &&
                                            whole[unit - 1].isHighSurrogate() &&
                                            whole[unit].isLowSurrogate();
                    QCOMPARE(before.size(), unit - (secondHalf ? 1 : 0));
                }
                // With more to come, only a cut-short end waits; then it decodes as before.
                QString part;
                const qsizetype done = encoding->decode(bytes, part, true);
                QCOMPARE(done < bytes.size(), encoding->isUtf8() && endsInsideSequence(bytes));
                encoding->decode(bytes.sliced(done), part);
                QCOMPARE(part, whole);
            }
        }
    }
};

QTEST_GUILESS_MAIN(EncodingTest)
#include "tst_encoding.moc"
