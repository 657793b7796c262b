// When a plaintext session upgrades to TLS: the line sent, the server's next line.
#include <QtTest>

#include "socket/StartTlsWatch.h"

using namespace tolvik;

// Checks StartTlsWatch through the calls the tests make: sent() with each request, until() for how
// far the next take may reach, took() which turns true once the go-ahead's line is complete, and
// armed() for whether an answer is still awaited.
class StartTlsWatchTest : public QObject {
    Q_OBJECT
private slots:
    // Each row pairs what was written to the server with the bytes it answers. An upgrade is
    // expected only when the TLS request is the last line sent and ends in a break, and the very
    // next reply line carries that protocol's go-ahead.
    void goAheads_data() {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QByteArray>("received");  // lines, each with its break
        QTest::addColumn<bool>("upgrade");
        // The go-ahead of each protocol, and the refusals.
        QTest::newRow("smtp") << "STARTTLS\r\n"
                              << QByteArray("220 2.0.0 Ready to start TLS\r\n") << true;
        QTest::newRow("smtp refused") << "STARTTLS\r\n"
                                      << QByteArray("454 4.7.0 TLS not available\r\n") << false;
        QTest::newRow("lmtp, lower case") << "starttls\r\n" << QByteArray("220 go\n") << true;
        QTest::newRow("nntp") << "STARTTLS\r\n"
                              << QByteArray("382 Continue with TLS negotiation\r\n") << true;
        QTest::newRow("nntp refused") << "STARTTLS\r\n"
                                      << QByteArray("580 Can not initiate TLS\r\n") << false;
        QTest::newRow("managesieve") << "StartTls\r\n"
                                     << QByteArray("OK \"Begin TLS negotiation now.\"\r\n") << true;
        QTest::newRow("managesieve refused") << "STARTTLS\r\n"
                                             << QByteArray("NO \"no\"\r\n") << false;
        QTest::newRow("pop3") << "STLS\r\n" << QByteArray("+OK Begin TLS negotiation\r\n") << true;
        QTest::newRow("pop3 refused") << "STLS\r\n"
                                      << QByteArray("-ERR Command not permitted\r\n") << false;
        QTest::newRow("imap") << "a1 STARTTLS\r\n"
                              << QByteArray("a1 OK Begin TLS negotiation now\r\n") << true;
        QTest::newRow("imap, ok in lower case") << "A001 starttls\r\n"
                                                << QByteArray("A001 ok begin\r\n") << true;
        QTest::newRow("imap refused") << "a1 STARTTLS\r\n"
                                      << QByteArray("a1 NO not now\r\n") << false;
        QTest::newRow("imap bad") << "a1 STARTTLS\r\n" << QByteArray("a1 BAD\r\n") << false;
        QTest::newRow("imap, another tag") << "a1 STARTTLS\r\n" << QByteArray("a2 OK\r\n") << false;
        // The untagged line is the first after the request, so it alone is judged and the tagged
        // OK after it comes too late.
        QTest::newRow("imap untagged first")
            << "a1 STARTTLS\r\n"
            << QByteArray("* OK still here\r\na1 OK go\r\n") << false;
        QTest::newRow("ftp auth tls") << "AUTH TLS\r\n"
                                      << QByteArray("234 AUTH TLS successful\r\n") << true;
        QTest::newRow("ftp auth ssl, blanks") << "  auth   ssl \r\n"
                                              << QByteArray("234 ok\r\n") << true;
        QTest::newRow("ftp refused") << "AUTH TLS\r\n"
                                     << QByteArray("530 Please login\r\n") << false;
        // Codes that only look alike, and commands that are something else.
        QTest::newRow("2200 is not 220") << "STARTTLS\r\n" << QByteArray("2200 x\r\n") << false;
        // A go-ahead counts only for its own command: 220 answers STARTTLS, +OK answers STLS, and
        // 234 answers AUTH TLS or AUTH SSL.
        QTest::newRow("220 for stls") << "STLS\r\n" << QByteArray("220 ok\r\n") << false;
        QTest::newRow("+ok for starttls") << "STARTTLS\r\n" << QByteArray("+OK\r\n") << false;
        QTest::newRow("234 for starttls") << "STARTTLS\r\n" << QByteArray("234 ok\r\n") << false;
        QTest::newRow("okay is not ok") << "STARTTLS\r\n" << QByteArray("OKAY\r\n") << false;
        QTest::newRow("not a request") << "EHLO me\r\n" << QByteArray("220 hi\r\n") << false;
        QTest::newRow("starttls with argument") << "STARTTLS now please\r\n"
                                                << QByteArray("220 go\r\n") << false;
        QTest::newRow("auth plain") << "AUTH PLAIN\r\n" << QByteArray("234 ok\r\n") << false;
        // The request no longer ends what was sent, so the 220 that follows does not upgrade.
        QTest::newRow("request not last") << "STARTTLS\r\nNOOP\r\n"
                                          << QByteArray("220 go\r\n") << false;
        QTest::newRow("request last of two") << "NOOP\r\nSTARTTLS\r\n"
                                             << QByteArray("220 go\r\n") << true;
        QTest::newRow("request not ended") << "STARTTLS" << QByteArray("220 go\r\n") << false;
        // Continuations of the go-ahead wait for its last line.
        QTest::newRow("continued") << "STARTTLS\r\n"
                                   << QByteArray("220-one\r\n220-two\r\n220 go\r\n") << true;
        // A continuation line with the go-ahead's code decides nothing; the final line, here 454,
        // does.
        QTest::newRow("continued, then refused") << "STARTTLS\r\n"
                                                 << QByteArray("220-one\r\n454 no\r\n") << false;
        // Without its break the line is never complete, so took() never reports the upgrade.
        QTest::newRow("line without its break") << "STARTTLS\r\n" << QByteArray("220 go") << false;
    }
    void goAheads() {
        QFETCH(QString, sent);
        QFETCH(QByteArray, received);
        QFETCH(bool, upgrade);
        StartTlsWatch watch;
        watch.sent(sent);
        // Fed as the socket control feeds it: up to where the watch must look, one byte short of
        // it at times, as data comes in pieces.
        QByteArrayView rest(received);
        bool upgraded = false;
        // Piece sizes cycle 2, 3, 4, 5, 1 from piece % 5 + 1, each capped by until(). A take may
        // end short of the go-ahead line's end or exactly at it, but never past it.
        qsizetype piece = 1;
        while (!rest.isEmpty() && !upgraded) {
            const qsizetype take = qMin(watch.until(rest), piece++ % 5 + 1);
            upgraded = watch.took(rest.first(take));
            rest = rest.sliced(take);
        }
        QCOMPARE(upgraded, upgrade);
        // Every upgrading row ends with its go-ahead line, so stopping there must have consumed
        // all the input.
        if (upgraded) QVERIFY(rest.isEmpty());  // nothing after the go-ahead's line was taken
        // Binds only rows that expect an upgrade: once the go-ahead is taken the watch is
        // disarmed.
        QVERIFY(!watch.armed() || !upgrade);
    }

    // The upgrade point is the end of the go-ahead's line: until() stops there, whatever follows.
    void stopsAtTheGoAheadsLine() {
        StartTlsWatch watch;
        watch.sent(u"STARTTLS\r\n");
        const QByteArray data("220 go\r\nINJECTED\r\n");
        // "220 go\r\n" is 8 bytes, so until() caps the take at the end of the go-ahead's line and
        // leaves INJECTED for after the upgrade.
        const qsizetype until = watch.until(data);
        QCOMPARE(until, qsizetype(8));
        QVERIFY(watch.took(QByteArrayView(data).first(until)));
        QVERIFY(!watch.armed());
        // Once disarmed, until() lets the whole buffer through.
        QCOMPARE(watch.until(data), data.size());  // no longer watching
    }

    // A line that began before the request was sent is not the answer to it; the next one is.
    void lineBegunBeforeTheRequest() {
        StartTlsWatch watch;
        // A partial line taken before any request is not an answer. Its rest, arriving after
        // sent(), only finishes that older line and leaves the watch armed for the next one.
        QVERIFY(!watch.took("220 half a line"));
        watch.sent(u"STARTTLS\r\n");
        QVERIFY(!watch.took(" went on\r\n"));
        QVERIFY(watch.armed());
        QVERIFY(watch.took("220 go\r\n"));

        StartTlsWatch again;
        // A complete line before the request leaves nothing pending, so the first line after
        // sent() is the one judged.
        QVERIFY(!again.took("* banner\r\n"));
        again.sent(u"STARTTLS\r\n");
        QVERIFY(again.took("220 go\r\n"));
    }

    void overlongLinesAreNothing() {
        StartTlsWatch watch;
        // Padded to 310 bytes the request is not recognised and nothing is armed, though the AUTH
        // SSL row shows a few blanks are accepted.
        watch.sent(QString(300, u' ') + "STARTTLS\r\n");
        QVERIFY(!watch.armed());
        watch.sent(u"STARTTLS\r\n");
        QVERIFY(watch.armed());
        // A 302-byte reply ends the wait without an upgrade.
        QVERIFY(!watch.took(QByteArray(300, 'x') + "\r\n"));  // a long reply: not the go-ahead
        QVERIFY(!watch.armed());
    }
};

// Runs the slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(StartTlsWatchTest)
#include "tst_starttlswatch.moc"
