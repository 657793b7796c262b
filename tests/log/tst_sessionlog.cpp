// The session log: the raw file byte for byte, the text file line for line against a table of
// arrivals, a write that fails, a file that cannot be opened, and the file kept up to date.
#include <QDateTime>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QTimeZone>
#include <QtTest>
#include <optional>

#include "encoding/Encoding.h"
#include "log/SessionLog.h"

using namespace tolvik;

namespace {

// One thing that happens in a session, `at` milliseconds after kBase.
struct Step {
    enum What { Receive, Send, Connect, Close, Encode } what;
    qint64 at = 0;
    QByteArray bytes;  // received
    QString text;      // the line sent, the host, or the encoding's id
    quint16 port = 0;
};
using Script = QList<Step>;

// 2026-12-13 12:05:09.231 UTC, which the log writes at UTC+2: 14:05:09.231.
const qint64 kBase =
    QDateTime(QDate(2026, 12, 13), QTime(12, 5, 9, 231), QTimeZone::utc()).toMSecsSinceEpoch();
#define DAY "2026-12-13 14:05:"

// A byte string that may hold NUL.
template <size_t N>
QByteArray bytes(const char (&s)[N]) {
    return QByteArray(s, N - 1);
}

Step receive(qint64 at, const QByteArray& bytes) { return {Step::Receive, at, bytes, {}}; }
Step send(qint64 at, const QString& line) { return {Step::Send, at, {}, line}; }
Step opened(qint64 at, const QString& host, quint16 port) {
    return {Step::Connect, at, {}, host, port};
}
Step closed(qint64 at) { return {Step::Close, at, {}, {}}; }
Step encode(const QString& id) { return {Step::Encode, 0, {}, id}; }

void play(SessionLog& log, const Script& script) {
    for (const Step& step : script) {
        const qint64 at = kBase + step.at;
        switch (step.what) {
            case Step::Receive:
                log.received(step.bytes, at);
                break;
            case Step::Send:
                log.sent(step.text, at);
                break;
            case Step::Connect:
                log.connected(step.text, step.port, at);
                break;
            case Step::Close:
                log.closed(at);
                break;
            case Step::Encode:
                log.setEncoding(*encodingById(step.text));
                break;
        }
    }
}

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// Bytes that are no text: every value, then a pattern past any buffer's size.
QByteArray binary() {
    QByteArray out;
    for (int b = 0; b < 256; ++b) out.append(char(b));
    for (int i = 0; i < 1024 * 1024; ++i) out.append(char(i * 7 + i / 251));
    return out;
}

}  // namespace

Q_DECLARE_METATYPE(Script)

class SessionLogTest : public QObject {
    Q_OBJECT

private:
    QString file(const char* name) const { return dir_->filePath(QString::fromLatin1(name)); }

    std::optional<QTemporaryDir> dir_;  // a new one for each test

private slots:
    void init() {
        dir_.emplace();
        QVERIFY(dir_->isValid());
    }

    // Raw: exactly the bytes received, over two connections, with nothing of what was sent or
    // of the connections; appending keeps what the file held, replacing starts it empty.
    void raw_data() {
        QTest::addColumn<bool>("existed");
        QTest::addColumn<bool>("append");
        QTest::newRow("replace") << true << false;
        QTest::newRow("append") << true << true;
        QTest::newRow("append to no file") << false << true;
    }
    void raw() {
        QFETCH(bool, existed);
        QFETCH(bool, append);
        const QString path = file("raw.log");
        const QByteArray before = bytes("earlier\xFE\r\n");
        if (existed) {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(before);
        }
        const QByteArray big = binary();
        const Script script = {
            opened(0, "mail.example.org", 25),
            receive(1, "SMTP ready\r\n250-pa"),  // the first line's start was never seen
            receive(2, big.left(256)),
            receive(3, big),  // more than the log gathers at once
            receive(4, bytes("\r")),
            send(5, "QUIT"),
            closed(6),
            opened(7, "::1", 21),
            encode("latin-1"),
            receive(8, bytes("\n220 \xC3")),
            receive(9, bytes("\xA9 unfinished\x00")),
        };
        QByteArray expected = existed && append ? before : QByteArray();
        for (const Step& step : script) expected += step.bytes;

        SessionLog log;
        QString error;
        QVERIFY2(log.start(path, SessionLog::Kind::Raw, append, &error), qPrintable(error));
        play(log, script);
        log.stop();
        QVERIFY(!log.active());
        const QByteArray written = contents(path);
        QCOMPARE(written.size(), expected.size());
        QVERIFY(written == expected);
    }

    // Text: what each session writes, exactly.
    void text_data() {
        QTest::addColumn<Script>("script");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("lines split across reads")
            << Script{receive(0, "220 mail.exa"), receive(31, "mple.org ESMTP\r\n250 O"),
                      receive(40, "K\r\n")}
            << QByteArray(DAY "09.231 < 220 mail.example.org ESMTP\n" DAY "09.262 < 250 OK\n");
        QTest::newRow("CR LF across reads, a line sent between")
            << Script{receive(0, "a\r"), send(5, "NOOP"), receive(9, "\nb\r\n")}
            << QByteArray(DAY "09.231 < a\n" DAY "09.236 > NOOP\n" DAY "09.240 < b\n");
        QTest::newRow("lone CR, lone LF") << Script{receive(0, "a\rb\nc\r"), receive(10, "d\n")}
                                          << QByteArray(DAY "09.231 < a\n" DAY "09.231 < b\n" DAY
                                                            "09.231 < c\n" DAY "09.241 < d\n");
        QTest::newRow("LF CR is two breaks")
            << Script{receive(0, "a\n\rb\n")}
            << QByteArray(DAY "09.231 < a\n" DAY "09.231 <\n" DAY "09.231 < b\n");
        QTest::newRow("empty lines")
            << Script{receive(0, "\r\n\r"), receive(3, "\n\n")}
            << QByteArray(DAY "09.231 <\n" DAY "09.231 <\n" DAY "09.234 <\n");
        QTest::newRow("CR last at stop")
            << Script{receive(0, "a\r")} << QByteArray(DAY "09.231 < a\n");
        QTest::newRow("UTF-8 split across reads")
            << Script{receive(0, "caf\xC3"), receive(9, "\xA9 \xE2\x82"), receive(12, "\xAC!\r\n")}
            << QByteArray(DAY "09.231 < caf\xC3\xA9 \xE2\x82\xAC!\n");
        QTest::newRow("a line that begins with a split character")
            << Script{receive(0, "x\n\xF0"), receive(5, "\x9F\x98"), receive(6, "\x80\n")}
            << QByteArray(DAY "09.231 < x\n" DAY "09.231 < \xF0\x9F\x98\x80\n");
        QTest::newRow("bytes that are no UTF-8")
            << Script{receive(0, "\xFF\xC3(\xC0\xAF\xED\xA0\x80\xE2\x82\r\n")}
            << QByteArray(DAY "09.231 < \\xFF\\xC3(\\xC0\\xAF\\xED\\xA0\\x80\\xE2\\x82\n");
        QTest::newRow("controls")
            << Script{receive(0, bytes("a\tb\x1B[1m\x00\x7F\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF.\n"))}
            << QByteArray(DAY "09.231 < a\tb\\x1B[1m\\x00\\x7F\\u0085\\u2028\xEF\xBB\xBF.\n");
        QTest::newRow("unfinished line at stop")
            << Script{receive(0, "220 ready\r\nlogin: ")}
            << QByteArray(DAY "09.231 < 220 ready\n" DAY "09.231 < login: \n");
        QTest::newRow("unfinished character at stop")
            << Script{receive(0, "a\r"), receive(4, "x\xE2\x82")}
            << QByteArray(DAY "09.231 < a\n" DAY "09.235 < x\\xE2\\x82\n");
        QTest::newRow("sent while a line is unfinished")
            << Script{receive(0, "Pass"), send(5, "secret"), receive(8, "word:\r\n")}
            << QByteArray(DAY "09.236 > secret\n" DAY "09.231 < Password:\n");
        QTest::newRow("sent lines as typed")
            << Script{send(0, "USER me"), send(1, ""), send(2, "a\rb\x1B\\x41"),
                      send(3, QString(rawByte(0xFF)) + QChar(0xD83D) + "|" +
                                  QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x92\xBC"))}
            << QByteArray(DAY "09.231 > USER me\n" DAY "09.232 >\n" DAY
                              "09.233 > a\\x0Db\\x1B\\x41\n" DAY
                              "09.234 > \\xFF\\uD83D|\xF0\x9F\x98\x80\xF0\x9F\x92\xBC\n");
        QTest::newRow("two connections")
            << Script{opened(0, "mail.example.org", 25),
                      receive(1, "hi\r\nbye\r"),
                      closed(3),
                      opened(10, "::1", 21),
                      receive(11, "\nok"),
                      closed(12)}
            << QByteArray(DAY "09.231 * connected to mail.example.org:25\n" DAY "09.232 < hi\n" DAY
                              "09.232 < bye\n" DAY "09.234 * closed\n" DAY
                              "09.241 * connected to [::1]:21\n" DAY "09.242 <\n" DAY
                              "09.242 < ok\n" DAY "09.243 * closed\n");
        QTest::newRow("closed inside a character")
            << Script{receive(0, "\xC3"), closed(1)}
            << QByteArray(DAY "09.231 < \\xC3\n" DAY "09.232 * closed\n");
        QTest::newRow("Latin-1") << Script{encode("latin-1"),
                                           receive(0, "caf\xE9 \x85 \xC3\xA9\r\n")}
                                 << QByteArray(DAY
                                               "09.231 < caf\xC3\xA9 \\u0085 \xC3\x83\xC2\xA9\n");
        QTest::newRow("Windows-1252, a byte with no character")
            << Script{encode("windows-1252"), receive(0, "\x80\x81\x9F\n")}
            << QByteArray(DAY "09.231 < \xE2\x82\xAC\\x81\xC5\xB8\n");
        QTest::newRow("encoding chosen inside a character")
            << Script{receive(0, "\xC3"), encode("latin-1"), receive(1, "\xA9\n\xE9\n")}
            << QByteArray(DAY "09.231 < \xC3\x83\xC2\xA9\n" DAY "09.232 < \xC3\xA9\n");
        QTest::newRow("times past a second, a day, a local midnight")
            << Script{receive(768, "a\n"), receive(769, "b\n"), receive(86400000, "c\n"),
                      receive(35690769, "d\n")}
            << QByteArray(DAY "09.999 < a\n" DAY
                              "10.000 < b\n"
                              "2026-12-14 14:05:09.231 < c\n"
                              "2026-12-14 00:00:00.000 < d\n");
    }
    void text() {
        QFETCH(Script, script);
        QFETCH(QByteArray, expected);
        const QString path = file("text.log");
        SessionLog log;
        log.setTimeZone(QTimeZone(2 * 3600));
        QString error;
        QVERIFY2(log.start(path, SessionLog::Kind::Text, false, &error), qPrintable(error));
        play(log, script);
        log.stop();
        QCOMPARE(contents(path), expected);
    }

    // Random bytes in each encoding, as one read and as reads of a few bytes each: both files
    // hold the lines as Encoding::decode() reads them, escaped.
    void piecesReadAsTheWhole_data() {
        QTest::addColumn<QString>("encoding");
        for (const Encoding* encoding : encodings())
            QTest::newRow(qPrintable(encoding->id())) << encoding->id();
    }
    void piecesReadAsTheWhole() {
        QFETCH(QString, encoding);
        // Pieces of sequences, bytes that begin none, C1 controls, U+2029 (E2 80 A9), breaks.
        const QByteArray alphabet = bytes(
            "a\t\r\n\x80\x85\x98\x9F\xA9\xAC\xBC\xC2\xC3\xE2\x82\xF0"
            "\xFF\xED\xA0\x81\x8D\xF4\x90");
        QRandomGenerator random(20261213);
        QByteArray stream;
        for (int i = 0; i < 4000; ++i) stream += alphabet[random.bounded(int(alphabet.size()))];

        QByteArray expected;
        QByteArray lines = stream;
        lines.replace("\r\n", "\n").replace('\r', '\n');
        if (lines.endsWith('\n')) lines.chop(1);
        for (const QByteArray& line : lines.split('\n')) {
            QString text;
            encodingById(encoding)->decode(line, text);
            QString escaped;
            for (qsizetype k = 0; k < text.size(); ++k) {
                const QChar c = text[k];
                const char16_t u = c.unicode();
                if (c.isHighSurrogate()) {  // a whole pair: decode() makes no lone half
                    escaped += text.sliced(k++, 2);
                } else if (isRawByte(c)) {
                    escaped += "\\x" + hexBytes(QByteArray(1, char(rawByteValue(c))));
                } else if ((u >= 0x80 && u < 0xA0) || u == 0x2028 || u == 0x2029) {
                    escaped += "\\u" + QString::number(u, 16).rightJustified(4, u'0').toUpper();
                } else {
                    escaped += c;
                }
            }
            expected += DAY "09.231 <" + (escaped.isEmpty() ? "" : " " + escaped.toUtf8()) + "\n";
        }

        for (const bool whole : {true, false}) {
            const QString path = file(whole ? "whole.log" : "pieces.log");
            SessionLog log;
            log.setTimeZone(QTimeZone(2 * 3600));
            log.setEncoding(*encodingById(encoding));
            QVERIFY(log.start(path, SessionLog::Kind::Text, false));
            for (qsizetype at = 0, size = 0; at < stream.size(); at += size) {
                size = whole ? stream.size() : 1 + random.bounded(6);
                log.received(QByteArrayView(stream).sliced(at, qMin(size, stream.size() - at)),
                             kBase);
            }
            log.stop();
            QCOMPARE(contents(path), expected);
        }
    }

    // A write that fails stops the log and says why, once; later calls do nothing, and the log
    // starts afresh on another file with nothing of the failed one, which its failure told late
    // does not end.
    void failedWrite_data() {
        QTest::addColumn<SessionLog::Kind>("kind");
        QTest::addColumn<Script>("script");
        QTest::addColumn<bool>("stop");  // the failure comes at stop(), not by itself
        QByteArray lines;
        for (int i = 0; i < 20000; ++i) lines += "250-a line of the reply\r\n";
        QTest::newRow("raw, a large read")
            << SessionLog::Kind::Raw << Script{receive(0, binary())} << false;
        QTest::newRow("raw, at stop")
            << SessionLog::Kind::Raw << Script{receive(0, "250 OK\r\n")} << true;
        QTest::newRow("text, many lines in one read")
            << SessionLog::Kind::Text << Script{receive(0, lines + "unfinished\xC3")} << false;
        QTest::newRow("text, at the timer")
            << SessionLog::Kind::Text << Script{receive(0, "250 OK\r\nunfinished\xE2\x82")}
            << false;
        QTest::newRow("text, at stop")
            << SessionLog::Kind::Text << Script{receive(0, "unfinished\r")} << true;
    }
    void failedWrite() {
        QFETCH(SessionLog::Kind, kind);
        QFETCH(Script, script);
        QFETCH(bool, stop);
        if (!QFile::exists("/dev/full")) QSKIP("no /dev/full here");
        SessionLog log;
        QSignalSpy failed(&log, &SessionLog::failed);
        QString error;
        QVERIFY2(log.start("/dev/full", kind, false, &error), qPrintable(error));
        play(log, script);
        if (stop)
            log.stop();
        else
            QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 2000);
        QVERIFY(!log.active());

        play(log, script);
        play(log, {send(1, "QUIT"), opened(2, "example.org", 7), receive(3, binary()), closed(4)});
        log.stop();
        // Another file at once, before the event loop tells of a failure at stop().
        const QString path = file("after.log");
        log.setTimeZone(QTimeZone(2 * 3600));
        QVERIFY2(log.start(path, kind, false, &error), qPrintable(error));
        QTest::qWait(1100);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QString("No space left on device"));
        QVERIFY(log.active());

        log.received("\n250 OK\r\n", kBase);
        log.stop();
        QCOMPARE(contents(path), kind == SessionLog::Kind::Raw
                                     ? QByteArray("\n250 OK\r\n")
                                     : QByteArray(DAY "09.231 <\n" DAY "09.231 < 250 OK\n"));
        QCOMPARE(failed.size(), 1);
    }

    // A file that cannot be opened: start() says why in words and nothing is logged; a log
    // that was active has stopped with what it had written.
    void startRefused_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("a folder that does not exist") << "missing/session.log";
        QTest::newRow("a folder") << ".";
    }
    void startRefused() {
        QFETCH(QString, path);
        const QString before = file("before.log");
        SessionLog log;
        log.setTimeZone(QTimeZone(2 * 3600));
        QVERIFY(log.start(before, SessionLog::Kind::Text, false));
        log.received("250 OK\r\n250 unfinish", kBase);

        QString error;
        QVERIFY(!log.start(dir_->filePath(path), SessionLog::Kind::Text, false, &error));
        QVERIFY2(error.size() > 3, qPrintable(error));
        QVERIFY(!log.active());
        QCOMPARE(contents(before),
                 QByteArray(DAY "09.231 < 250 OK\n" DAY "09.231 < 250 unfinish\n"));
        QVERIFY(!QFileInfo::exists(file("missing")));

        log.received("ed\r\n", kBase);
        log.sent(u"QUIT", kBase);
        log.closed(kBase);
        log.stop();
        QCOMPARE(contents(before),
                 QByteArray(DAY "09.231 < 250 OK\n" DAY "09.231 < 250 unfinish\n"));
    }

    // What arrived is in the file within a second without stop(), every time; an unfinished
    // text line waits for its break.
    void reachesTheFile_data() {
        QTest::addColumn<SessionLog::Kind>("kind");
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::newRow("raw") << SessionLog::Kind::Raw << QByteArray("250 OK\r\n250 pa")
                             << QByteArray("250 OK\r\n250 part\r\n");
        QTest::newRow("text") << SessionLog::Kind::Text << QByteArray(DAY "09.231 < 250 OK\n")
                              << QByteArray(DAY "09.231 < 250 OK\n" DAY "09.231 < 250 part\n");
    }
    void reachesTheFile() {
        QFETCH(SessionLog::Kind, kind);
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        const QString path = file("live.log");
        SessionLog log;
        log.setTimeZone(QTimeZone(2 * 3600));
        QVERIFY(log.start(path, kind, false));
        log.received("250 OK\r\n250 pa", kBase);
        QTRY_COMPARE_WITH_TIMEOUT(contents(path), first, 2000);
        log.received("rt\r\n", kBase + 3000);
        QTRY_COMPARE_WITH_TIMEOUT(contents(path), second, 2000);
        QVERIFY(log.active());
    }

    // The connection's end hands everything to the writer at once: it reaches the file with no
    // turn of the event loop (whose timer would otherwise take it there).
    void reachesTheFileAtClose_data() {
        QTest::addColumn<SessionLog::Kind>("kind");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("raw") << SessionLog::Kind::Raw << QByteArray("250 OK\r\n250 pa");
        QTest::newRow("text") << SessionLog::Kind::Text
                              << QByteArray(DAY "09.231 < 250 OK\n" DAY "09.231 < 250 pa\n" DAY
                                                "10.231 * closed\n");
    }
    void reachesTheFileAtClose() {
        QFETCH(SessionLog::Kind, kind);
        QFETCH(QByteArray, expected);
        const QString path = file("closed.log");
        SessionLog log;
        log.setTimeZone(QTimeZone(2 * 3600));
        QVERIFY(log.start(path, kind, false));
        log.received("250 OK\r\n250 pa", kBase);
        log.closed(kBase + 1000);
        QElapsedTimer clock;
        clock.start();
        while (contents(path) != expected && clock.elapsed() < 5000) QThread::msleep(5);
        QCOMPARE(contents(path), expected);
    }

    // A stream with no line breaks goes to the file in lines of 64 KiB, as it comes, not held
    // whole until a break (an escaped byte counts as written: four characters).
    void longLineInParts() {
        const QString path = file("long.log");
        SessionLog log;
        log.setTimeZone(QTimeZone(2 * 3600));
        QVERIFY(log.start(path, SessionLog::Kind::Text, false));
        log.received(QByteArray(150 * 1024, 'a'), kBase);
        log.received(QByteArray(20000, '\0'), kBase + 1);
        log.received("\n", kBase + 2);
        log.stop();
        QList<qsizetype> lengths;
        for (const QByteArray& line : contents(path).split('\n'))
            if (!line.isEmpty()) lengths << line.size() - 26;  // the time and the mark
        // 150 KiB of letters: two whole parts and 22,528 over; the NULs' 80,000 characters fill
        // the third part and leave 36,992 for the line the break ends.
        QCOMPARE(lengths, (QList<qsizetype>{65536, 65536, 65536, 36992}));
    }

    // A new start() ends the log that was active, and destroying the log ends it too, each with
    // its unfinished line written.
    void startAgainAndDestroy() {
        const QString first = file("first.log");
        const QString second = file("second.log");
        {
            SessionLog log;
            log.setTimeZone(QTimeZone(2 * 3600));
            QVERIFY(log.start(first, SessionLog::Kind::Text, false));
            log.received("one\r\ntw", kBase);
            QVERIFY(log.start(second, SessionLog::Kind::Text, true));
            QCOMPARE(log.path(), second);
            QVERIFY(log.active());
            log.received("o\r\nx\xC3", kBase + 1);
        }
        QCOMPARE(contents(first), QByteArray(DAY "09.231 < one\n" DAY "09.231 < tw\n"));
        QCOMPARE(contents(second), QByteArray(DAY "09.232 < o\n" DAY "09.232 < x\\xC3\n"));
    }
};

QTEST_GUILESS_MAIN(SessionLogTest)
#include "tst_sessionlog.moc"
