// Exit and closing the window end the program cleanly in every state: status 0, nothing on stderr.
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/fakes/HostileServer.h"
#include "tests/fakes/HungPort.h"

using namespace tolvik::test;

class TeardownTest : public QObject {
    Q_OBJECT
private slots:
    void ends_data() {
        QTest::addColumn<QString>("scenario");
        for (const char* state : {"attempt", "flood", "error", "connected"})
            for (const char* how : {"-exit", "-close"}) {
                const QString name = QString(state) + how;
                QTest::newRow(qPrintable(name)) << name;
            }
    }

    void ends() {
        QFETCH(QString, scenario);
        HungPort hung;
        HostileServer flood(HostileServer::Mode::Garbage, 64 << 20);
        HostileServer quiet(HostileServer::Mode::Silent, 0);
        quint16 port = hung.port();
        if (scenario.startsWith("flood")) port = flood.port();
        if (scenario.startsWith("connected")) port = quiet.port();
        if (scenario.startsWith("error")) {
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost));
            port = probe.serverPort();
        }

        QTemporaryDir runtime;  // a session would have one; without it Qt warns on stderr
        QFile::setPermissions(runtime.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen"));
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationDirPath() + "/teardown_driver",
                      {scenario, QString::number(port)});
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()), QString());
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TeardownTest)
#include "tst_teardown.moc"
