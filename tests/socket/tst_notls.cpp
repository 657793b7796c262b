// The socket control when no TLS backend loads (Qt finds no plugins): plaintext works as ever,
// a tls:// entry fails at once saying why, and nothing tries to start TLS.
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "socket/TcpWinsock.h"
#include "tests/fakes/Wait.h"

using namespace tolvik;
using namespace tolvik::test;

namespace {
struct Recorder : WinsockEvents {
    QStringList notes;
    SocketError error;
    void OnConnect() override { notes << "Connect"; }
    void OnClose() override { notes << "Close"; }
    void OnError(const SocketError& e) override {
        notes << "Error(" + QString::number(e.number) + ")";
        error = e;
    }
    void OnDataArrival(qint32) override {}
};
}  // namespace

class NoTlsTest : public QObject {
    Q_OBJECT
    QTemporaryDir noPlugins;

private slots:
    void initTestCase() {
        QCoreApplication::setLibraryPaths({noPlugins.path()});  // before Qt looks for a backend
        QVERIFY(!QSslSocket::supportsSsl());
    }

    void plaintextOnlyAndSaysWhy() {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        const QString port = QString::number(server.serverPort());
        TcpWinsock sock;
        Recorder rec;
        sock.SetEvents(&rec);
        QVERIFY(sock.unavailable().contains("no TLS backend"));

        sock.Connect("tls://localhost", port);
        QVERIFY(waitUntil([&] { return !rec.notes.isEmpty(); }));
        QCOMPARE(rec.notes, QStringList{"Error(1008)"});
        QVERIFY(rec.error.description.startsWith("TLS is not available"));

        rec.notes.clear();
        sock.Connect("localhost", port);
        QVERIFY(waitUntil([&] { return rec.notes.contains("Connect"); }));
        QVERIFY(server.hasPendingConnections() || server.waitForNewConnection(5000));
        QTcpSocket* peer = server.nextPendingConnection();
        QVERIFY(!sock.canStartTls());
        sock.startTls();  // does nothing
        sock.SendData("STARTTLS\r\n");
        QCOMPARE(receive(peer, 10), QByteArray("STARTTLS\r\n"));
        peer->write("220 go ahead\r\nmore\r\n");
        QVERIFY(waitUntil([&] { return *sock.Received() == "220 go ahead\r\nmore\r\n"; }));
        QCOMPARE(rec.notes, QStringList{"Connect"});
    }
};

QTEST_GUILESS_MAIN(NoTlsTest)
#include "tst_notls.moc"
