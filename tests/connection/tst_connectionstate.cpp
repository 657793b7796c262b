// The connection spine: each event's effect on the title, the connection controls and the socket.
#include <QtTest>

#include "connection/Handlers.h"
#include "connection/Titles.h"
#include "tests/fakes/FakeWindow.h"
#include "tests/fakes/FakeWinsock.h"

using namespace tolvik;
using namespace tolvik::test;

// Drives one Handlers object against a fake window and a fake socket. Each check reads three
// things: the caption, the enabled state of the three connection controls as configuration()
// reports it, and the ordered list of calls the socket received.
class ConnectionStateTest : public QObject {
    Q_OBJECT

    void fire(Handlers& h, const QString& event) {
        // Maps an event name from a table row to a handler call. The socket events go through the
        // On* notifications, not the Winsock1_* handlers, so failures are contained as
        // notificationFailureStopsAtTheDispatcher expects. A misspelled event fails the row
        // instead of passing silently.
        if (event == "CmdConnect")
            h.CmdConnect_Click();
        else if (event == "CmdDisconnect")
            h.CmdDisconnect_Click();
        else if (event == "Connect")
            h.OnConnect();
        else if (event == "Close")
            h.OnClose();
        else if (event == "Error")
            h.OnError(SocketError());
        else
            QFAIL(qPrintable("unknown event " + event));
    }

private slots:
    void eventTable_data() {
        QTest::addColumn<QString>("before");  // configuration before the event
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("event");
        // The expected configuration is "offline", "connected" or "mixed", taken from CmdConnect,
        // CmdDisconnect and Frame3 together.
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("title");
        // The calls FakeWinsock recorded, in order, such as "Close" or "Connect(ip|port)".
        QTest::addColumn<QStringList>("socketCalls");

        const QStringList none;
        const QStringList close{"Close"};
        // The IP is checked before the port. With both empty the title asks for the IP, as it also
        // does with only the port filled; no socket call is made.
        QTest::newRow("connect, both empty") << "offline"
                                             << ""
                                             << ""
                                             << "CmdConnect"
                                             << "offline" << Titles::EnterIP << none;
        QTest::newRow("connect, port empty") << "offline"
                                             << "10.0.0.1"
                                             << ""
                                             << "CmdConnect"
                                             << "offline" << Titles::EnterPort << none;
        QTest::newRow("connect, ip empty, port set") << "offline"
                                                     << ""
                                                     << "21"
                                                     << "CmdConnect"
                                                     << "offline" << Titles::EnterIP << none;
        // A filled form closes the socket before connecting. The controls stay offline, because
        // only a Connect notification switches them.
        QTest::newRow("connect, both filled")
            << "offline"
            << "10.0.0.1"
            << "21"
            << "CmdConnect"
            << "offline" << Titles::Connecting << QStringList{"Close", "Connect(10.0.0.1|21)"};
        // The fields are not trimmed. A lone blank counts as filled and reaches Connect as it
        // stands, giving "Connect( | 21 )".
        QTest::newRow("connect, blanks reach the socket unchanged")
            << "offline"
            << " "
            << " 21 "
            << "CmdConnect"
            << "offline" << Titles::Connecting << QStringList{"Close", "Connect( | 21 )"};
        QTest::newRow("connected notification") << "offline"
                                                << ""
                                                << ""
                                                << "Connect"
                                                << "connected" << Titles::Connected << none;
        // A second Connect notification while connected keeps the same configuration and title.
        QTest::newRow("connected again, after a quick connect")
            << "connected"
            << ""
            << ""
            << "Connect"
            << "connected" << Titles::Connected << none;
        // The disconnect command closes the socket itself. When the peer closes, the same state
        // results with no socket call.
        QTest::newRow("disconnect command") << "connected"
                                            << ""
                                            << ""
                                            << "CmdDisconnect"
                                            << "offline" << Titles::Disconnected << close;
        QTest::newRow("peer closed") << "connected"
                                     << ""
                                     << ""
                                     << "Close"
                                     << "offline" << Titles::Disconnected << none;
        // An error changes only the title and leaves the controls as they were, whether an attempt
        // was under way or a connection was up.
        QTest::newRow("error during an attempt") << "offline"
                                                 << ""
                                                 << ""
                                                 << "Error"
                                                 << "offline" << Titles::ConnectionError << none;
        QTest::newRow("error while connected") << "connected"
                                               << ""
                                               << ""
                                               << "Error"
                                               << "connected" << Titles::ConnectionError << none;
    }

    void eventTable() {
        QFETCH(QString, before);
        QFETCH(QString, ip);
        QFETCH(QString, port);
        QFETCH(QString, event);
        FakeWindow w;
        FakeWinsock s;
        Handlers h(w, s);
        // The connected state is reached through Winsock1_Connect directly. The caption is then
        // reset, so the title column reflects only the fired event.
        if (before == "connected") h.Winsock1_Connect();
        w.caption = Titles::Idle;
        w.texts[Control::TxtIP] = ip;
        w.texts[Control::TxtPort] = port;

        fire(h, event);

        QTEST(w.configuration(), "after");
        QTEST(w.caption, "title");
        QTEST(s.calls, "socketCalls");
        QCOMPARE(w.texts.value(Control::TxtIP), ip);  // never written by these handlers
        QCOMPARE(w.texts.value(Control::TxtPort), port);
    }

    // Pins the order of window writes. Connecting writes the caption before the controls, the
    // disconnect command writes it after them, and a peer close writes it first again. The log is
    // cleared between steps so each step is compared alone.
    void stepsRunInOrder() {
        FakeWindow w;
        FakeWinsock s;
        Handlers h(w, s);
        h.Winsock1_Connect();
        QCOMPARE(w.log, (QStringList{"Caption=" + Titles::Connected, "Enabled(CmdDisconnect)=1",
                                     "Enabled(CmdConnect)=0", "Enabled(Frame3)=1"}));
        w.log.clear();
        h.CmdDisconnect_Click();
        QCOMPARE(w.log, (QStringList{"Enabled(CmdDisconnect)=0", "Enabled(CmdConnect)=1",
                                     "Enabled(Frame3)=0", "Caption=" + Titles::Disconnected}));
        w.log.clear();
        // Winsock1_Close runs when already offline and still rewrites all four properties, so it
        // does not consult the current state.
        h.Winsock1_Close();
        QCOMPARE(w.log, (QStringList{"Caption=" + Titles::Disconnected, "Enabled(CmdDisconnect)=0",
                                     "Enabled(CmdConnect)=1", "Enabled(Frame3)=0"}));
    }

    // The Connect command ignores failures step by step.
    void connectFailures_data() {
        // An operation key such as "Close" or "Text(TxtIP)". It goes into both fakes' failure
        // maps, so whichever fake performs that operation throws 1005.
        QTest::addColumn<QString>("failing");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("socketCalls");
        // A failed Close does not stop Connect, and a Connect that is refused at once still leaves
        // the Connecting title. A field that cannot be read counts as empty, giving its prompt and
        // no socket call.
        QTest::newRow("Close fails, Connect still runs")
            << "Close" << Titles::Connecting << QStringList{"Close", "Connect(h|1)"};
        QTest::newRow("Connect refused at once")
            << "Connect" << Titles::Connecting << QStringList{"Close", "Connect(h|1)"};
        QTest::newRow("reading TxtIP fails") << "Text(TxtIP)" << Titles::EnterIP << QStringList{};
        QTest::newRow("reading TxtPort fails")
            << "Text(TxtPort)" << Titles::EnterPort << QStringList{};
    }

    void connectFailures() {
        QFETCH(QString, failing);
        FakeWindow w;
        FakeWinsock s;
        Handlers h(w, s);
        w.texts[Control::TxtIP] = "h";
        w.texts[Control::TxtPort] = "1";
        w.failures[failing] = 1005;
        s.failures[failing] = 1005;
        h.CmdConnect_Click();
        QTEST(w.caption, "title");
        QTEST(s.calls, "socketCalls");
        // The controls stay offline in every row, since only a Connect notification moves them.
        QCOMPARE(w.configuration(), QString("offline"));
    }

    // Exit only ends the program: no caption, no control writes and no socket call.
    void exitEndsWithoutTitleOrSocket() {
        FakeWindow w;
        FakeWinsock s;
        Handlers h(w, s);
        h.CmdExit_Click();
        QVERIFY(w.ended);
        QCOMPARE(w.log, QStringList{"End"});
        QVERIFY(s.calls.isEmpty());
    }

    // Handlers without a failure rule let the failure out; the dispatcher stops it there.
    void notificationFailureStopsAtTheDispatcher() {
        FakeWindow w;
        FakeWinsock s;
        Handlers h(w, s);
        // SetCaption is the first write Winsock1_Connect makes, as stepsRunInOrder shows. It
        // throws, while OnConnect contains the same Failure, and because the caption write comes
        // first, no control gets enabled.
        w.failures["SetCaption"] = 1007;
        QVERIFY_THROWS_EXCEPTION(Failure, h.Winsock1_Connect());
        h.OnConnect();  // must not throw
        QCOMPARE(w.configuration(), QString("offline"));
    }
};

// No application object is created; the fakes need none.
QTEST_APPLESS_MAIN(ConnectionStateTest)
#include "tst_connectionstate.moc"
