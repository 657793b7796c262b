// The program's arguments: what each asks for, and one real start that connects at once.
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "app/CommandLine.h"

using namespace tolvik;

// Tests CommandLine::parse against a table of argument lists, then starts the built program itself
// to check its version output, its exit codes and that an entry makes it connect.
class ArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the arguments after the program name, the expected action, entry and exit
    // status, and how the printed output must begin.
    void outcomes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("output");  // what it starts with; nothing for none
        QTest::addColumn<int>("status");
        // Actions are kept as int so they fit the int column that QTEST compares with
        // int(line.action).
        const int run = int(CommandLine::Action::Run), print = int(CommandLine::Action::Print),
                  refuse = int(CommandLine::Action::Refuse);
        // clang-format off
        QTest::newRow("nothing")         << QStringList{}                          << run    << QString()               << "" << 0;
        QTest::newRow("host:port")       << QStringList{"mail.example.org:25"}     << run    << "mail.example.org:25"   << "" << 0;
        QTest::newRow("tls")             << QStringList{"tls://imap.example:993"}  << run    << "tls://imap.example:993" << "" << 0;
        QTest::newRow("IPv6")            << QStringList{"[::1]:21"}                << run    << "[::1]:21"              << "" << 0;
        // An entry without a port is still accepted and kept exactly as typed.
        QTest::newRow("no port: as typed") << QStringList{"example.org"}           << run    << "example.org"           << "" << 0;
        // After "--" a word that begins with a dash is taken as the entry, not as an option.
        QTest::newRow("after --")        << QStringList{"--", "-odd:1"}            << run    << "-odd:1"                << "" << 0;
        // Qt's own option and its value are not taken as entries; only "h:1" is.
        QTest::newRow("Qt's own options") << QStringList{"-style", "fusion", "h:1"} << run   << "h:1"                   << "" << 0;
        QTest::newRow("--help")          << QStringList{"--help"}                  << print  << QString()               << "Usage: tolvik [options] [entry]" << 0;
        // Help wins over an entry given with it: the entry stays empty.
        QTest::newRow("-h")              << QStringList{"-h", "h:1"}               << print  << QString()               << "Usage: tolvik" << 0;
        QTest::newRow("--version")       << QStringList{"--version"}               << print  << QString()               << "Tolvik 1.00\n" << 0;
        QTest::newRow("-v")              << QStringList{"-v"}                      << print  << QString()               << "Tolvik 1.00\n" << 0;
        // An unknown option prints its message, then the usage, and exits with status 2.
        QTest::newRow("unknown option")  << QStringList{"--colour"}                << refuse << QString()               << "tolvik: Unknown option 'colour'.\nUsage: tolvik" << 2;
        QTest::newRow("two entries")     << QStringList{"a:1", "b:2"}              << refuse << QString()               << "tolvik: one entry at most" << 2;
        // clang-format on
    }
    void outcomes() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        // The program name is put first, as in argv, so parse sees only the arguments after it.
        const CommandLine line = CommandLine::parse(QStringList{"tolvik"} + arguments);
        QTEST(int(line.action), "action");
        QTEST(line.entry, "entry");
        QTEST(line.status, "status");
        // An empty expected output demands no output at all; otherwise only the start is compared,
        // and the whole output is shown on failure.
        if (output.isEmpty())
            QVERIFY(line.output.isEmpty());
        else
            QVERIFY2(line.output.startsWith(output), qPrintable(line.output));
        // Only the help rows ("--help", "-h") contain an "h" in their first argument, and their
        // text must show the TLS form of an entry.
        if (line.action == CommandLine::Action::Print && arguments.value(0).contains("h"))
            QVERIFY(line.output.contains("tls://host:port"));
    }

    // The program itself: help and version without a display; an entry connects at once.
    void realStart() {
        // The program's file name comes from the build as a string literal joined at compile time;
        // it is looked for in the test's own folder.
        const QString program =
            QCoreApplication::applicationDirPath() + QStringLiteral("/" TOLVIK_APP_FROM_TEST);
        QProcess help;
        // With the display variables removed, --version must still print and exit without a
        // display.
        QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
        bare.remove("DISPLAY");
        bare.remove("WAYLAND_DISPLAY");
        bare.remove("QT_QPA_PLATFORM");
        help.setProcessEnvironment(bare);
        help.start(program, {"--version"});
        QVERIFY(help.waitForFinished(10000));
#ifndef Q_OS_WIN  // a windowed program there has no console to print on
        QCOMPARE(help.readAllStandardOutput(), QByteArray("Tolvik 1.00\n"));
#endif
        QCOMPARE(help.exitCode(), 0);
        // An unknown option exits with 2, as in the table.
        help.start(program, {"--no-such"});
        QVERIFY(help.waitForFinished(10000));
        QCOMPARE(help.exitCode(), 2);

        QTcpServer server;
        // Loopback, on any free port; the port is passed to the program below.
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QProcess tolvik;
        QProcessEnvironment isolated = QProcessEnvironment::systemEnvironment();
        // The temporary folder is removed when the test ends, so the program writes nothing into
        // the real user's folder.
        const QTemporaryDir config;  // the program reads the user's folder: give it its own
        isolated.insert("XDG_CONFIG_HOME", config.path());
        isolated.insert("HOME", config.path());
        tolvik.setProcessEnvironment(isolated);
        tolvik.start(program, {"127.0.0.1:" + QString::number(server.serverPort())});
        QVERIFY(tolvik.waitForStarted(10000));
        // qWaitFor runs the event loop while polling, for up to 20 s, until the program's
        // connection arrives.
        QVERIFY(QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 20000));
        QTcpSocket* peer = server.nextPendingConnection();
        peer->write("220 hello\r\n");
        QVERIFY(peer->waitForBytesWritten(5000));
        // The program is killed, and waitForFinished then confirms the process is gone.
        tolvik.kill();
        QVERIFY(tolvik.waitForFinished(10000));
    }
};

// A QCoreApplication without GUI is enough: qWaitFor needs an event loop and applicationDirPath an
// application object.
QTEST_GUILESS_MAIN(ArgumentsTest)
#include "tst_arguments.moc"
