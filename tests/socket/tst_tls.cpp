// TLS on the socket control, against loopback TLS servers with the test certificates; the test
// authority is trusted through SSL_CERT_FILE, as a user would add one.
#include <QTcpServer>
#include <QtTest>
#include <future>
#include <optional>

#include "socket/TcpWinsock.h"
#include "socket/TlsSession.h"
#include "socket/TlsTrust.h"
#include "tests/fakes/EventLog.h"
#include "tests/fakes/RawSocket.h"
#include "tests/fakes/TlsPeer.h"
#include "tests/fakes/Wait.h"

using namespace tolvik;
using namespace tolvik::test;

namespace {

// Answers certificate questions as told, and keeps them.
struct Reviewer {
    bool connectAnyway = false;
    QList<CertificateQuestion> asked;
    QList<quint64> withdrawn;
    void bind(TcpWinsock& sock) {
        sock.setReviewer({[this, &sock](const CertificateQuestion& q) {
                              asked << q;
                              sock.answer(q.id, connectAnyway);
                          },
                          [this](quint64 id) { withdrawn << id; }});
    }
};

// Holds the loading of the trusted authorities, which starts again, until opened (at the latest
// when it goes, so that no loading thread is left waiting).
struct TrustGate {
    std::promise<void> open_;
    bool opened = false;
    TrustGate() {
        reloadClientConfiguration([ready = open_.get_future().share()] { ready.wait(); });
    }
    ~TrustGate() { open(); }
    void open() {
        if (!std::exchange(opened, true)) open_.set_value();
    }
};

QString fingerprintOf(const QString& certificate) {
    const QSslCertificate leaf =
        QSslCertificate::fromPath(QStringLiteral(TOLVIK_TEST_CERTS "/") + certificate + ".pem")
            .value(0);
    return QString::fromLatin1(leaf.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

// A socket control bound to a recorder.
struct Client {
    TcpWinsock sock;
    EventLog rec;
    Client() { sock.SetEvents(&rec); }
    // The bytes received on the current connection.
    QByteArray bytes() {
        ReceivedData data;
        sock.PeekData(data);
        return QByteArrayView(*data.bytes).first(data.size).toByteArray();
    }
};

}  // namespace

class TlsTest : public QObject {
    Q_OBJECT

    // Connects `c` in plaintext to `peer`, which starts TLS only when told; its server side, or
    // null.
    static QSslSocket* openPlain(TlsPeer& peer, Client& c, const QString& host = "localhost") {
        if (!peer.listen(QHostAddress::LocalHost)) return nullptr;
        c.sock.Connect(host, peer.port());
        QSslSocket* server = peer.next();
        return server && c.rec.waitFor("Connect") ? server : nullptr;
    }

    // Connects `c` anew and waits for `note` alone.
    static bool connectAgain(Client& c, const QString& host, const QString& port,
                             const QString& note) {
        c.sock.Connect(host, port);
        c.rec.notes.clear();
        return c.rec.waitFor(note);
    }

private slots:
    void initTestCase() {
        if (const char* why = trustTestAuthority()) QSKIP(why);
    }

    // Connected only once the handshake is done; every byte goes encrypted both ways.
    void trustedCertificate_data() {
        QTest::addColumn<QString>("host");
        QTest::newRow("name") << "tls://localhost";
        QTest::newRow("scheme in capitals") << "TLS://localhost";
        QTest::newRow("address") << "tls://127.0.0.1";
        QTest::newRow("address in brackets") << "tls://[127.0.0.1]";
    }
    void trustedCertificate() {
        QFETCH(QString, host);
        TlsPeer peer;
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        Client c;
        c.sock.Connect(host, peer.port());
        QSslSocket* server = peer.next();
        QVERIFY(server);
        QVERIFY(c.rec.waitFor("Connect"));
        QVERIFY(waitUntil([&] { return server->isEncrypted(); }));
        QCOMPARE(c.sock.canStartTls(), false);
        c.sock.SendData("EHLO me\r\n");
        QCOMPARE(receive(server, 9), QByteArray("EHLO me\r\n"));
        server->write("250 h\xc3\xa9llo\r\n");
        QVERIFY(waitUntil([&] { return c.bytes() == "250 h\xc3\xa9llo\r\n"; }));
        const TlsDetails details = c.sock.details();
        QVERIFY(details.encrypted);
        QVERIFY2(details.protocol.startsWith("TLS 1."), qPrintable(details.protocol));
        QVERIFY(!details.cipher.isEmpty());
        QCOMPARE(details.chain.value(0).subject, QString("localhost"));
        QVERIFY(!c.sock.upgraded());  // TLS from the first byte is no upgrade
        QVERIFY2(details.verification.startsWith("Verified"), qPrintable(details.verification));
        QCOMPARE(c.rec.notes, (QStringList{"Connect", "DataArrival"}));
    }

    // A fully qualified name's trailing dot is no part of the name the certificate is checked
    // against (nor of the SNI). Here "localhost." does not resolve, so the session is started on
    // a connection made to the address.
    void trailingDotVerifies() {
        TlsPeer peer(QStringLiteral("server"), false);
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        QSslSocket client;
        client.connectToHost(QHostAddress::LocalHost, peer.serverPort());
        QSslSocket* server = peer.next();
        QVERIFY(server && client.waitForConnected(5000));
        QStringList heard;
        QObject context;
        TlsSession session(&context, {[&] { heard << "encrypted"; },
                                      [&](const SocketError& e) { heard << e.description; },
                                      [&](bool) { heard << "asked"; }});
        session.start(&client, "localhost.", peer.serverPort());
        TlsPeer::startTls(server);
        QVERIFY(waitUntil([&] { return !heard.isEmpty(); }));
        QCOMPARE(heard, QStringList{"encrypted"});
        QCOMPARE(client.peerVerifyName(), QString("localhost"));
        session.drop();
    }

    void ipv6Literal() {
        TlsPeer peer;
        if (!peer.listen(QHostAddress::LocalHostIPv6)) QSKIP("no IPv6 loopback here");
        for (const QString host : {"tls://[::1]", "tls://::1"}) {
            Client c;
            c.sock.Connect(host, peer.port());
            QVERIFY2(c.rec.waitFor("Connect"), qPrintable(host + c.rec.error.description));
            QVERIFY(c.sock.details().verification.startsWith("Verified"));
        }
        QTcpServer plain;  // and a plaintext one, in brackets
        QVERIFY(plain.listen(QHostAddress::LocalHostIPv6));
        Client c;
        c.sock.Connect("[::1]", QString::number(plain.serverPort()));
        QVERIFY(c.rec.waitFor("Connect"));
    }

    // Each certificate that does not verify is put to the user with its errors in words; Cancel
    // ends in Error and never in Connect.
    void questionsAndCancel_data() {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("words");  // in the errors
        QTest::newRow("self-signed") << "self"
                                     << "localhost"
                                     << "self-signed";
        QTest::newRow("other host") << "other"
                                    << "localhost"
                                    << "host name";
        QTest::newRow("expired") << "expired"
                                 << "localhost"
                                 << "expired";
        QTest::newRow("address not in it") << "other"
                                           << "127.0.0.1"
                                           << "host name";
    }
    void questionsAndCancel() {
        QFETCH(QString, certificate);
        QFETCH(QString, host);
        QFETCH(QString, words);
        TlsPeer peer(certificate);
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        Client c;
        Reviewer reviewer;
        reviewer.bind(c.sock);
        c.sock.Connect("tls://" + host, peer.port());
        QVERIFY(c.rec.waitFor("Error(1010)"));
        QCOMPARE(c.rec.notes, QStringList{"Error(1010)"});
        QCOMPARE(reviewer.asked.size(), 1);
        const CertificateQuestion& q = reviewer.asked[0];
        QCOMPARE(q.host, host);
        QCOMPARE(q.port, peer.serverPort());
        QVERIFY2(q.errors.join(' ').contains(words, Qt::CaseInsensitive),
                 qPrintable(q.errors.join(" | ")));
        QCOMPARE(q.certificate.sha256.size(), 32 * 3 - 1);
        QVERIFY(q.certificate.validUntil > q.certificate.validFrom);
        QVERIFY(c.rec.error.description.contains(words, Qt::CaseInsensitive));
    }

    // Connect Anyway accepts exactly that certificate for that host and port, for this run.
    void connectAnywayIsRememberedForThatHostAndPort() {
        TlsPeer self(QStringLiteral("self"));
        TlsPeer again(QStringLiteral("self"));
        TlsPeer otherKey(QStringLiteral("expired"));
        QVERIFY(self.listen(QHostAddress::LocalHost));
        QVERIFY(again.listen(QHostAddress::LocalHost));
        Client c;
        Reviewer reviewer;
        reviewer.bind(c.sock);
        reviewer.connectAnyway = true;
        c.sock.Connect("tls://localhost", self.port());
        QVERIFY(c.rec.waitFor("Connect"));
        QCOMPARE(reviewer.asked.size(), 1);
        QVERIFY(c.sock.details().verification.contains("self-signed", Qt::CaseInsensitive));

        reviewer.connectAnyway = false;
        // The same host and port: no question
        QVERIFY(connectAgain(c, "TLS://LOCALHOST", self.port(), "Connect"));
        QCOMPARE(reviewer.asked.size(), 1);

        // Another port: asked again
        QVERIFY(connectAgain(c, "tls://localhost", again.port(), "Error(1010)"));
        QCOMPARE(reviewer.asked.size(), 2);

        // Another name for it: asked again
        QVERIFY(connectAgain(c, "tls://127.0.0.1", self.port(), "Error(1010)"));
        QCOMPARE(reviewer.asked.size(), 3);

        // Another certificate on the accepted host and port is asked about again.
        const quint16 port = self.serverPort();
        self.close();
        QVERIFY(otherKey.listen(QHostAddress::LocalHost, port));
        QVERIFY(connectAgain(c, "tls://localhost", otherKey.port(), "Error(1010)"));
        QCOMPARE(reviewer.asked.size(), 4);

        // A new socket control (a new run) remembers nothing.
        Client fresh;
        Reviewer none;
        none.bind(fresh.sock);
        QVERIFY(again.isListening());
        fresh.sock.Connect("tls://localhost", again.port());
        QVERIFY(fresh.rec.waitFor("Error(1010)"));
    }

    // Connect Anyway pins the server's own certificate, the one the question showed: another
    // certificate under the same untrusted root is asked about again, and so is the same one at
    // another port.
    void connectAnywayPinsTheServersCertificate() {
        TlsPeer first(QStringLiteral("pin-a"));
        TlsPeer elsewhere(QStringLiteral("pin-a"));
        TlsPeer sibling(QStringLiteral("pin-b"));
        QVERIFY(first.listen(QHostAddress::LocalHost));
        QVERIFY(elsewhere.listen(QHostAddress::LocalHost));
        Client c;
        Reviewer reviewer;
        reviewer.bind(c.sock);
        reviewer.connectAnyway = true;
        c.sock.Connect("tls://localhost", first.port());
        QVERIFY(c.rec.waitFor("Connect"));
        QCOMPARE(reviewer.asked.size(), 1);
        QCOMPARE(reviewer.asked[0].certificate.sha256, fingerprintOf("pin-a"));

        reviewer.connectAnyway = false;
        // The same: no question
        QVERIFY(connectAgain(c, "TLS://LocalHost", first.port(), "Connect"));
        QCOMPARE(reviewer.asked.size(), 1);

        QVERIFY(connectAgain(c, "tls://localhost", elsewhere.port(), "Error(1010)"));
        QCOMPARE(reviewer.asked.size(), 2);

        const quint16 port = first.serverPort();
        first.close();
        QVERIFY(sibling.listen(QHostAddress::LocalHost, port));
        QVERIFY(connectAgain(c, "tls://localhost", sibling.port(), "Error(1010)"));
        QCOMPARE(reviewer.asked.size(), 3);
        QCOMPARE(reviewer.asked[2].certificate.sha256, fingerprintOf("pin-b"));
    }

    // One time limit covers the whole attempt: a server slow to take the connection leaves the
    // handshake only what is left of it. Its listen queue is full at first, so the client's
    // first SYN is dropped and the kernel tries again a second later.
    void oneLimitForTheWholeAttempt() {
#ifndef Q_OS_LINUX
        QSKIP("relies on Linux dropping a SYN to a full listen queue");
#endif
        const raw::Handle listener = raw::tcp();
        const quint16 port = raw::listenLoopback(listener, 0);
        QVERIFY(port);
        const raw::Handle filler = raw::tcp();
        raw::connectLoopback(filler, port);
        QTest::qWait(50);
        Client c;
        c.sock.setConnectTimeout(2500);
        QElapsedTimer clock;
        clock.start();
        c.sock.Connect("tls://127.0.0.1", QString::number(port));
        QTest::qWait(300);
        const raw::Handle taken = raw::acceptOne(listener);  // room for the client's next SYN
        QVERIFY(c.rec.waitFor("Error(1006)", 8000));
        const qint64 elapsed = clock.elapsed();
        QVERIFY2(elapsed >= 2300 && elapsed < 3200, qPrintable(QString::number(elapsed)));
        QCOMPARE(c.rec.notes, QStringList{"Error(1006)"});
        for (raw::Handle s : {taken, filler, listener}) raw::close(s);
    }

    // A question the user has not answered is withdrawn when the attempt ends, and a late answer
    // does nothing; the time limit does not run while the user thinks.
    void questionWithdrawnOnClose() {
        TlsPeer peer(QStringLiteral("self"));
        QVERIFY(peer.listen(QHostAddress::LocalHost));
        Client c;
        c.sock.setConnectTimeout(1500);
        QList<CertificateQuestion> asked;
        QList<quint64> withdrawn;
        c.sock.setReviewer({[&](const CertificateQuestion& q) { asked << q; },
                            [&](quint64 id) { withdrawn << id; }});
        c.sock.Connect("tls://localhost", peer.port());
        QVERIFY(waitUntil([&] { return !asked.isEmpty(); }));
        QTest::qWait(2000);  // past the time limit
        QVERIFY(c.rec.notes.isEmpty());
        c.sock.Close();
        QVERIFY(waitUntil([&] { return !withdrawn.isEmpty(); }));
        QCOMPARE(withdrawn, QList<quint64>{asked[0].id});
        c.sock.answer(asked[0].id, true);
        QTest::qWait(100);
        QVERIFY(c.rec.notes.isEmpty());
    }

    // Failures end in Error within the time limit, never in Connect, and say which they were.
    void failuresSayWhich() {
        QTcpServer plain;  // speaks plaintext first, as a mail server does
        QVERIFY(plain.listen(QHostAddress::LocalHost));
        connect(&plain, &QTcpServer::newConnection, this,
                [&] { plain.nextPendingConnection()->write("220 mail.example ESMTP\r\n"); });
        QTcpServer closing;  // reads the client's hello and hangs up
        QVERIFY(closing.listen(QHostAddress::LocalHost));
        connect(&closing, &QTcpServer::newConnection, this, [&] {
            QTcpSocket* s = closing.nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [s] { s->close(); });
        });
        TlsPeer silent(QStringLiteral("server"), false);  // never answers the hello
        QVERIFY(silent.listen(QHostAddress::LocalHost));

        const struct {
            QTcpServer* server;
            int number;
            const char* words;
        } cases[] = {{&plain, SocketErrors::TlsFailed, "plaintext"},
                     {&closing, SocketErrors::TlsFailed, "closed during the TLS handshake"},
                     {&silent, SocketErrors::TimedOut, "TLS handshake did not finish"}};
        for (const auto& k : cases) {
            Client c;
            c.sock.setConnectTimeout(2000);
            QElapsedTimer clock;
            clock.start();
            c.sock.Connect("tls://localhost", QString::number(k.server->serverPort()));
            const QString note = "Error(" + QString::number(k.number) + ")";
            QVERIFY2(c.rec.waitFor(note, 5000), qPrintable(c.rec.notes.join(',')));
            QVERIFY(clock.elapsed() < 4000);
            QCOMPARE(c.rec.notes, QStringList{note});
            QVERIFY2(c.rec.error.description.contains(k.words),
                     qPrintable(c.rec.error.description));
        }
    }

    // STARTTLS by hand: the plaintext before the go-ahead stays in the transcript, the line after
    // it is sent and received encrypted, and the Connect notification is not repeated.
    void startTlsGoAheads_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("goAhead");
        QTest::newRow("smtp") << QByteArray("STARTTLS")
                              << QByteArray("220 2.0.0 Ready to start TLS");
        QTest::newRow("pop3") << QByteArray("STLS") << QByteArray("+OK Begin TLS negotiation");
        QTest::newRow("imap") << QByteArray("a1 STARTTLS") << QByteArray("a1 OK Begin TLS now");
        QTest::newRow("ftp") << QByteArray("AUTH TLS") << QByteArray("234 AUTH TLS successful");
    }
    void startTlsGoAheads() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, goAhead);
        TlsPeer peer(QStringLiteral("server"), false);
        Client c;
        QSslSocket* server = openPlain(peer, c);
        QVERIFY(server);
        QVERIFY(c.sock.canStartTls());
        server->write("hello\r\n");
        QVERIFY(waitUntil([&] { return c.bytes() == "hello\r\n"; }));
        c.sock.SendData(QString::fromLatin1(request + "\r\n"));
        QCOMPARE(receive(server, request.size() + 2), request + "\r\n");
        server->write(goAhead + "\r\n");
        server->flush();
        TlsPeer::startTls(server);
        QVERIFY(waitUntil([&] { return server->isEncrypted(); }));
        QVERIFY(waitUntil([&] { return c.sock.details().encrypted; }));
        c.sock.SendData("secret\r\n");
        QCOMPARE(receive(server, 8), QByteArray("secret\r\n"));
        server->write("protected\r\n");
        const QByteArray all = "hello\r\n" + goAhead + "\r\nprotected\r\n";
        QVERIFY(waitUntil([&] { return c.bytes() == all; }));
        QCOMPARE(c.rec.notes.count("Connect"), 1);
        QVERIFY(!c.rec.notes.join(',').contains("Error"));
        QVERIFY(!c.sock.canStartTls());
        QVERIFY(c.sock.upgraded());  // so it is not made again in plaintext
        server->disconnectFromHost();
        QVERIFY(c.rec.waitFor("Close"));
        QVERIFY(c.sock.upgraded());  // still, once it has ended
    }

    // A refusal leaves the connection in plaintext, working.
    void startTlsRefused_data() {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QByteArray>("refusal");
        QTest::newRow("smtp") << QByteArray("STARTTLS")
                              << QByteArray("454 4.7.0 TLS not available");
        QTest::newRow("pop3") << QByteArray("STLS") << QByteArray("-ERR no");
        QTest::newRow("imap") << QByteArray("a1 STARTTLS") << QByteArray("a1 NO not now");
    }
    void startTlsRefused() {
        QFETCH(QByteArray, request);
        QFETCH(QByteArray, refusal);
        TlsPeer peer(QStringLiteral("server"), false);
        Client c;
        QSslSocket* server = openPlain(peer, c, "127.0.0.1");
        QVERIFY(server);
        c.sock.SendData(QString::fromLatin1(request + "\r\n"));
        server->write(refusal + "\r\nnext\r\n");
        QVERIFY(waitUntil([&] { return c.bytes() == refusal + "\r\nnext\r\n"; }));
        QTest::qWait(100);
        QVERIFY(!c.sock.details().encrypted);
        QVERIFY(c.sock.canStartTls());
        c.sock.SendData("NOOP\r\n");
        QCOMPARE(receive(server, request.size() + 2 + 6), request + "\r\nNOOP\r\n");
        QCOMPARE(c.rec.notes.count("Error"), 0);
    }

    // Plaintext after the go-ahead and before the handshake is an injection: the connection
    // ends in Error; those bytes show as the plaintext they were and nothing is taken as
    // protected.
    void injectionAfterTheGoAhead() {
        TlsPeer peer(QStringLiteral("server"), false);
        Client c;
        QSslSocket* server = openPlain(peer, c);
        QVERIFY(server);
        c.sock.SendData("STARTTLS\r\n");
        QCOMPARE(receive(server, 10), QByteArray("STARTTLS\r\n"));
        server->write("220 go ahead\r\n250 INJECTED\r\n");
        QVERIFY(c.rec.waitFor("Error(1011)"));
        QCOMPARE(c.bytes(), QByteArray("220 go ahead\r\n250 INJECTED\r\n"));
        QVERIFY(!c.sock.details().encrypted);
        QVERIFY(!c.rec.notes.contains("Close"));
    }

    // The command for servers not recognised: the upgrade begins at once.
    void startTlsByHand() {
        TlsPeer peer(QStringLiteral("server"), false);
        Client c;
        QVERIFY(!c.sock.canStartTls());
        c.sock.startTls();  // nothing open: nothing happens
        QSslSocket* server = openPlain(peer, c);
        QVERIFY(server);
        server->write("> ");
        QVERIFY(waitUntil([&] { return c.bytes() == "> "; }));
        c.sock.startTls();
        QVERIFY(!c.sock.canStartTls());
        TlsPeer::startTls(server);
        QVERIFY(waitUntil([&] { return c.sock.details().encrypted; }));
        server->write("ok\r\n");
        QVERIFY(waitUntil([&] { return c.bytes() == "> ok\r\n"; }));
    }

    // Once an upgrade has begun (the go-ahead read, or Start TLS), what the user sends waits,
    // however long the authorities take to load, and goes out encrypted after the client's hello.
    void sentDuringAnUpgradeGoesEncrypted_data() {
        QTest::addColumn<bool>("goAhead");
        QTest::addColumn<bool>("loading");  // the authorities load from scratch meanwhile
        QTest::newRow("go-ahead, authorities loading") << true << true;
        QTest::newRow("go-ahead") << true << false;
        QTest::newRow("by hand, authorities loading") << false << true;
        QTest::newRow("by hand") << false << false;
    }
    void sentDuringAnUpgradeGoesEncrypted() {
        QFETCH(bool, goAhead);
        QFETCH(bool, loading);
        TlsPeer peer(QStringLiteral("server"), false);
        Client c;
        QSslSocket* server = openPlain(peer, c);
        QVERIFY(server);
        std::optional<TrustGate> gate;
        if (loading) gate.emplace();
        if (goAhead) {
            c.sock.SendData("STARTTLS\r\n");
            QCOMPARE(receive(server, 10), QByteArray("STARTTLS\r\n"));
            server->write("220 go ahead\r\n");
            QVERIFY(waitUntil([&] { return c.bytes() == "220 go ahead\r\n"; }));
        } else {
            c.sock.startTls();
        }
        c.sock.SendData("PASS s3cret\r\n");
        c.sock.SendData("NOOP\r\n");
        QTest::qWait(200);
        if (gate) {
            QCOMPARE(server->bytesAvailable(), 0);  // nothing at all while the store loads
            gate->open();
        }
        QVERIFY(waitUntil([&] { return server->bytesAvailable() >= 5; }));
        QCOMPARE(server->peek(1), QByteArray("\x16"));  // a handshake record: the hello first
        QVERIFY(!server->peek(server->bytesAvailable()).contains("s3cret"));
        TlsPeer::startTls(server);
        QCOMPARE(receive(server, 19), QByteArray("PASS s3cret\r\nNOOP\r\n"));
        QVERIFY(server->isEncrypted());
        QCOMPARE(c.rec.notes.count("Connect"), 1);
    }

    // A handshake that fails sends nothing of what waited, and its error says so.
    void heldLinesAreDroppedWhenTheUpgradeFails() {
        TlsPeer peer(QStringLiteral("server"), false);
        Client c;
        QSslSocket* server = openPlain(peer, c);
        QVERIFY(server);
        c.sock.startTls();
        c.sock.SendData("PASS s3cret\r\n");
        QVERIFY(waitUntil([&] { return server->bytesAvailable() > 0; }));  // the hello
        server->write("HTTP/1.1 400 Bad Request\r\n\r\n");
        QVERIFY(c.rec.waitFor("Error(1009)"));
        QVERIFY2(c.rec.error.description.contains("13 bytes sent during the TLS handshake were "
                                                  "dropped"),
                 qPrintable(c.rec.error.description));
        QTest::qWait(100);
        QVERIFY(!server->readAll().contains("s3cret"));
    }
};

QTEST_GUILESS_MAIN(TlsTest)
#include "tst_tls.moc"
