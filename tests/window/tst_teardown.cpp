// Exit and closing the window end the program cleanly in every state: status 0, nothing on stderr.
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "tests/fakes/HostileServer.h"
#include "tests/fakes/HungPort.h"

using namespace tolvik::test;

namespace {
// What the program said on stderr. Under Wine, Qt's windows plugin reports two calls that Wine
// does not implement (setting the DPI awareness); those lines are Wine's, not the program's.
QString ownMessages(const QByteArray& stderrBytes) {
    QStringList lines = QString::fromUtf8(stderrBytes).split(QStringLiteral("\r\n"));
#ifdef Q_OS_WIN
    lines.removeIf([](const QString& line) {
        return line.contains(QLatin1String("SetProcessDpiAwarenessContext")) ||
               line.contains(QLatin1String("EnableNonClientDpiScaling"));
    });
#endif
    return lines.join(QStringLiteral("\r\n"));
}
}  // namespace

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
        QCOMPARE(ownMessages(program.readAllStandardError()), QString());
        QCOMPARE(program.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(TeardownTest)
#include "tst_teardown.moc"
