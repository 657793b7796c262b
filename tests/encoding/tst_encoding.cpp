// The encodings: each 8-bit table against Python's codecs, and what lines become on the wire.
#include <QProcess>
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
    void list() {
        QStringList names;
        for (const Encoding* e : encodings()) names << e->menuText();
        QCOMPARE(names,
                 (QStringList{"&UTF-8", "&Latin-1 (ISO 8859-1)", "&Windows-1252", "&DOS (CP437)"}));
        QCOMPARE(&utf8(), encodings().first());
        QVERIFY(utf8().isUtf8());
        QCOMPARE(encodingById("nonesuch"), nullptr);
    }
};

QTEST_GUILESS_MAIN(EncodingTest)
#include "tst_encoding.moc"
