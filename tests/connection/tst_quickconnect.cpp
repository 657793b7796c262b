// Quick connect by Enter and by the button, and the text functions it splits with.
#include <QtTest>

#include "connection/Handlers.h"
#include "connection/TextFunctions.h"
#include "connection/Titles.h"
#include "tests/fakes/FakeWindow.h"
#include "tests/fakes/FakeWinsock.h"

using namespace tolvik;
using namespace tolvik::test;

// Quick connect splits an entry from TxtQConnect into TxtIP and TxtPort, closes and connects the
// socket, and files the entry in the box's list. The Connect button instead reconnects to the
// fields as they are.
class QuickConnectTest : public QObject {
    Q_OBJECT

    struct Rig {
        // Each Rig starts with stale fields and one earlier list item. That lets a row tell
        // whether the fields were overwritten and whether the entry was filed.
        FakeWindow w;
        FakeWinsock s;
        Handlers h{w, s};
        Rig() {
            w.texts[Control::TxtIP] = "old-ip";
            w.texts[Control::TxtPort] = "old-port";
            w.items[Control::TxtQConnect] = {"earlier:1"};
        }
        // Puts the entry in the box, then raises KeyDown. Enter with no shift is the default.
        void enter(const QString& entry, qint16 key = kKeyEnter, qint16 shift = 0) {
            w.texts[Control::TxtQConnect] = entry;
            h.TxtQConnect_KeyDown(key, shift);
        }
    };

private slots:
    void enter_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("socketCalls");
        QTest::addColumn<QStringList>("list");

        const QStringList before{"earlier:1"};
        // A valid entry expects Close, then Connect with the two parts, and the entry appended
        // after "earlier:1".
        auto ok = [&](const char* name, const QString& entry, const QString& ip,
                      const QString& port) {
            QTest::newRow(name) << entry << ip << port << Titles::Connecting
                                << QStringList{"Close", "Connect(" + ip + "|" + port + ")"}
                                << QStringList{"earlier:1", entry};
        };
        // An invalid entry leaves the fields as "old-ip" and "old-port", makes no socket call,
        // leaves the list as it was and shows InvalidQuickConnect.
        auto invalid = [&](const char* name, const QString& entry) {
            QTest::newRow(name) << entry << "old-ip"
                                << "old-port" << Titles::InvalidQuickConnect << QStringList{}
                                << before;
        };
        ok("host and port", "192.168.0.1:21", "192.168.0.1", "21");
        invalid("no colon", "192.168.0.1");
        invalid("empty box", "");
        // Either half may be empty. Only a missing colon is invalid.
        ok("starts with the colon", ":21", "", "21");
        ok("ends with the colon", "host:", "host", "");
        ok("lone colon", ":", "", "");
        ok("several colons split at the first", "10.0.0.5:21:99", "10.0.0.5", "21:99");
        ok("blanks stay", " host : 21 ", " host ", " 21 ");
        ok("non-ASCII host", QString::fromUtf8("b\u00fccher.example:8080"),
           QString::fromUtf8("b\u00fccher.example"), "8080");
        // Positions count UTF-16 units, so the emoji takes units 1 and 2 and the colon is found at
        // 3.
        ok("surrogate pairs count as they are", QString::fromUtf8("\U0001F600:7"),
           QString::fromUtf8("\U0001F600"), "7");
        // TLS: the split comes after the scheme, which stays with the host.
        ok("tls", "tls://mail.example:465", "tls://mail.example", "465");
        // The scheme is matched case-insensitively and stays in the host part.
        ok("tls in any case", "TLS://h:1", "TLS://h", "1");
        ok("tls, several colons", "tls://h:1:2", "tls://h", "1:2");
        invalid("tls without a port", "tls://mail.example");
        // "tls:/" is not the full scheme, so the first colon splits as usual.
        ok("not quite the scheme", "tls:/h:1", "tls", "/h:1");
        // IPv6 literals in brackets; without them the first colon splits, as ever.
        ok("ipv6", "[::1]:21", "::1", "21");
        // With the tls scheme the brackets stay in the host, while the bare "[::1]:21" row above
        // drops them.
        ok("ipv6 with tls", "tls://[2001:db8::1]:993", "tls://[2001:db8::1]", "993");
        // Brackets are only special when "]:" closes them. In this row and the next three the
        // first colon splits instead, leaving "" or "[" as the host.
        ok("ipv6 without brackets", "::1:21", "", ":1:21");
        ok("brackets without a port", "[::1]", "[", ":1]");
        ok("bracket not closed", "[::1:21", "[", ":1:21");
        ok("brackets, port after a blank", "[::1] :21", "[", ":1] :21");
    }

    void enter() {
        QFETCH(QString, entry);
        Rig r;
        r.enter(entry);
        QTEST(r.w.texts.value(Control::TxtIP), "ip");
        QTEST(r.w.texts.value(Control::TxtPort), "port");
        QTEST(r.w.caption, "title");
        QTEST(r.s.calls, "socketCalls");
        QTEST(r.w.items.value(Control::TxtQConnect), "list");
        QCOMPARE(r.w.texts.value(Control::TxtQConnect), entry);  // the box keeps its text
        // Entering starts an attempt but sends no Connect notification, so the controls stay
        // offline.
        QCOMPARE(r.w.configuration(), QString("offline"));
    }

    // The list is not checked for duplicates.
    void sameEntryTwiceIsFiledTwice() {
        Rig r;
        r.enter("h:1");
        r.enter("h:1");
        QCOMPARE(r.w.items.value(Control::TxtQConnect), (QStringList{"earlier:1", "h:1", "h:1"}));
    }

    // The shift state is ignored; each value still starts the attempt.
    void enterActsTheSameWithAnyShiftState() {
        for (qint16 shift : {1, 2, 4, 7}) {
            Rig r;
            r.enter("h:1", kKeyEnter, shift);
            QCOMPARE(r.w.caption, Titles::Connecting);
        }
    }

    // For any key other than Enter, including ':' and line feed, the handler writes nothing, calls
    // nothing on the socket and leaves the key code variable as it was.
    void otherKeysChangeNothing() {
        for (qint16 key : {qint16(':'), qint16('A'), qint16(10), qint16(27)}) {
            Rig r;
            r.w.log.clear();
            qint16 code = key;
            r.w.texts[Control::TxtQConnect] = "h:1";
            r.h.TxtQConnect_KeyDown(code, 0);
            QCOMPARE(code, key);
            QVERIFY(r.w.log.isEmpty());
            QVERIFY(r.s.calls.isEmpty());
        }
    }

    // A failure ends the steps; only number 5 is shown.
    void failures_data() {
        // The error number the failing operation throws. Only 5 changes the caption, to
        // InvalidQuickConnect; other numbers leave it Idle.
        QTest::addColumn<QString>("failing");
        QTest::addColumn<int>("number");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QStringList>("socketCalls");
        QTest::addColumn<QString>("title");
        const QString idle = Titles::Idle;
        // The steps are: set the fields, Close, Connect, then file the entry. A failure stops the
        // rest, so a failed Close means Connect is never called and a failed TxtIP write leaves
        // "old-ip" and makes no socket call. The list stays unchanged in every row.
        QTest::newRow("Connect refused at once")
            << "Connect" << 1003 << "h" << QStringList{"Close", "Connect(h|1)"} << idle;
        QTest::newRow("Close fails") << "Close" << 1007 << "h" << QStringList{"Close"} << idle;
        QTest::newRow("writing TxtIP fails")
            << "SetText(TxtIP)" << 1 << "old-ip" << QStringList{} << idle;
        QTest::newRow("number 5 from the socket")
            << "Connect" << 5 << "h" << QStringList{"Close", "Connect(h|1)"}
            << Titles::InvalidQuickConnect;
        QTest::newRow("number 5 from the list")
            << "AddItem(TxtQConnect)" << 5 << "h" << QStringList{"Close", "Connect(h|1)"}
            << Titles::InvalidQuickConnect;
    }

    void failures() {
        QFETCH(QString, failing);
        QFETCH(int, number);
        Rig r;
        // Set so that a caption the handler never writes can be recognised.
        r.w.caption = Titles::Idle;
        r.w.failures[failing] = number;
        r.s.failures[failing] = number;
        r.enter("h:1");
        QTEST(r.w.texts.value(Control::TxtIP), "ip");
        QTEST(r.s.calls, "socketCalls");
        QTEST(r.w.caption, "title");
        QCOMPARE(r.w.items.value(Control::TxtQConnect), QStringList{"earlier:1"});
    }

    // A colonless entry writes InvalidQuickConnect. That write throws 9 here, and Dispatch must
    // contain the Failure, leaving the caption unwritten.
    void failingFinalCheckDoesNotEscapeTheDispatcher() {
        Rig r;
        r.w.failures["SetCaption"] = 9;
        Dispatch([&] { r.enter("no colon"); });
        QCOMPARE(r.w.caption, Titles::Idle);
    }

    // The button only checks that the box is non-empty, and blanks count as filled. It never
    // splits the box and connects to the fields even when they are empty.
    void button_data() {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("ip");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("socketCalls");
        QTest::newRow("empty box") << ""
                                   << "h"
                                   << "1" << Titles::EnterQuickInfo << QStringList{};
        QTest::newRow("blanks are not empty")
            << "  "
            << "h"
            << "1" << Titles::Connecting << QStringList{"Close", "Connect(h|1)"};
        QTest::newRow("empty fields still connect")
            << "x:1"
            << ""
            << "" << Titles::Connecting << QStringList{"Close", "Connect(|)"};
    }

    void button() {
        QFETCH(QString, box);
        Rig r;
        r.w.texts[Control::TxtQConnect] = box;
        QFETCH(QString, ip);
        QFETCH(QString, port);
        r.w.texts[Control::TxtIP] = ip;
        r.w.texts[Control::TxtPort] = port;
        r.h.CmdQConnect_Click();
        QTEST(r.w.caption, "title");
        QTEST(r.s.calls, "socketCalls");
        QCOMPARE(r.w.texts.value(Control::TxtIP), ip);  // not split, not filed
        QCOMPARE(r.w.items.value(Control::TxtQConnect), QStringList{"earlier:1"});
    }

    // After an Enter, the button connects to the fields from that Enter, not to the box's new
    // text. The calls are cleared so that only the button's calls are compared.
    void buttonReconnectsToTheFields() {
        Rig r;
        r.enter("first:21");
        r.w.texts[Control::TxtQConnect] = "second:22";
        r.s.calls.clear();
        r.h.CmdQConnect_Click();
        QCOMPARE(r.s.calls, (QStringList{"Close", "Connect(first|21)"}));
    }

    // Unlike Enter, the button carries on past a failed Close and a refused Connect and still
    // shows Connecting.
    void buttonIgnoresFailures() {
        Rig r;
        r.w.texts[Control::TxtQConnect] = "x";
        r.s.failures["Close"] = 1007;
        r.s.failures["Connect"] = 1003;
        r.h.CmdQConnect_Click();
        QCOMPARE(r.s.calls, (QStringList{"Close", "Connect(old-ip|old-port)"}));
        QCOMPARE(r.w.caption, Titles::Connecting);
    }

    // Find takes a 1-based start and returns a 1-based position, or 0 for no match, an empty
    // search string or a start past the end. Left and Mid clamp counts that run past the end. Len
    // counts UTF-16 units.
    void textFunctions() {
        using namespace TextFunctions;
        QCOMPARE(Find(1, "a:b:c", ":"), 2);
        QCOMPARE(Find(3, "a:b:c", ":"), 4);
        QCOMPARE(Find(1, "abc", ":"), 0);
        QCOMPARE(Find(1, "abc", ""), 0);
        QCOMPARE(Find(9, "abc", "c"), 0);
        QCOMPARE(Left("abc", 0), QString());
        QCOMPARE(Left("abc", 9), QString("abc"));
        QCOMPARE(Mid("abc", 2, 9), QString("bc"));
        QCOMPARE(Mid("abc", 4, 1), QString());
        QCOMPARE(Len(QString::fromUtf8("\u00e9")), 1);
        // A negative count, or a start of 0 for Mid or Find, must throw Failure with
        // kInvalidArgument; QFAIL ends the test if no throw occurs.
        for (auto bad : std::initializer_list<std::function<void()>>{
                 [] { Left("abc", -1); }, [] { Mid("abc", 0, 1); }, [] { Mid("abc", 1, -1); },
                 [] { Find(0, "abc", "a"); }}) {
            try {
                bad();
                QFAIL("expected failure 5");
            } catch (const Failure& f) {
                QCOMPARE(f.number(), kInvalidArgument);
            }
        }
    }
};

// Runs without an application object, as the fakes need none.
QTEST_APPLESS_MAIN(QuickConnectTest)
#include "tst_quickconnect.moc"
