// The command line (Enter and the send button) and the incoming data view, through fakes.
#include <QtTest>

#include "connection/Handlers.h"
#include "connection/Titles.h"
#include "encoding/Encoding.h"
#include "tests/fakes/FakeWindow.h"
#include "tests/fakes/FakeWinsock.h"

using namespace tolvik;
using namespace tolvik::test;

// Drives Handlers through a FakeWindow and a FakeWinsock: each test acts on handler methods, then
// checks the socket's recorded calls and the window's texts, list items, caption and log.
class CommandLineTest : public QObject {
    Q_OBJECT

    struct Rig {
        // The fakes are declared before h, so they are built first and h can be given references
        // to them.
        FakeWindow w;
        FakeWinsock s;
        Handlers h{w, s};
        // Every Rig starts connected, so sends are allowed and the caption is Connected.
        Rig() { h.Winsock1_Connect(); }
        // Puts the text in the command box, then presses a key: Enter with no modifier unless
        // told.
        void key(const QString& text, qint16 code = kKeyEnter, qint16 shift = 0) {
            w.texts[Control::Combo1] = text;
            h.Combo1_KeyDown(code, shift);
        }
    };

private slots:
    // Shift, Ctrl and Alt are the modifier values 1, 2 and 4; Enter must send with any of them.
    void enter_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<qint16>("shift");
        QTest::newRow("HELP") << "HELP" << qint16(0);
        QTest::newRow("empty line") << "" << qint16(0);
        // Leading and trailing blanks and the tab must reach the socket unchanged.
        QTest::newRow("blanks and tabs kept") << "  MAIL FROM:<a@b>\t " << qint16(0);
        QTest::newRow("non-ASCII") << QString::fromUtf8("SET k \u00e9\u20ac") << qint16(0);
        QTest::newRow("with Shift") << "x" << qint16(1);
        QTest::newRow("with Ctrl") << "x" << qint16(2);
        QTest::newRow("with Alt") << "x" << qint16(4);
    }

    void enter() {
        QFETCH(QString, line);
        QFETCH(qint16, shift);
        Rig r;
        r.w.items[Control::Combo1] = {"older"};
        r.key(line, kKeyEnter, shift);
        // Enter sends the line with CR LF added, files it after the older item, empties the box
        // and sets the DataSent title.
        QCOMPARE(r.s.calls, QStringList{"SendData(" + line + "\r\n)"});
        QCOMPARE(r.w.items.value(Control::Combo1), (QStringList{"older", line}));
        QCOMPARE(r.w.texts.value(Control::Combo1), QString());
        QCOMPARE(r.w.caption, Titles::DataSent);
        QCOMPARE(r.w.configuration(), QString("connected"));
    }

    // A block of lines (a paste) goes line by line, each ended with CR LF, in one send; it is
    // filed whole, and the button sends the same.
    void blockGoesLineByLine_data() {
        // text is what is typed; wire is the exact string SendData must receive.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("wire");
        const QString nul(QChar(0));
        // clang-format off
        QTest::newRow("LF")                << "Subject: t\nFrom: a@b\n\nbody\n." << "Subject: t\r\nFrom: a@b\r\n\r\nbody\r\n.\r\n";
        QTest::newRow("CR LF")             << "one\r\ntwo"                     << "one\r\ntwo\r\n";
        QTest::newRow("lone CR")           << "one\rtwo"                       << "one\r\ntwo\r\n";
        // CR LF counts as one break and a lone CR as another: a, empty, b, empty, c gives five
        // lines.
        QTest::newRow("mixed breaks")      << "a\r\n\rb\n\r\nc"             << "a\r\n\r\nb\r\n\r\nc\r\n";
        // A trailing break only ends the last line; no empty line is added after it.
        QTest::newRow("trailing break")    << "one\ntwo\n"                     << "one\r\ntwo\r\n";
        QTest::newRow("trailing CR LF")    << "one\r\n"                        << "one\r\n";
        QTest::newRow("empty lines inside")<< "a\n\n\nb"                      << "a\r\n\r\n\r\nb\r\n";
        // LF, CR LF and CR are three breaks, so three empty lines.
        QTest::newRow("only breaks")       << "\n\r\n\r"                     << "\r\n\r\n\r\n";
        QTest::newRow("one break")         << "\n"                             << "\r\n";
        // A NUL character is kept and sent like any other.
        QTest::newRow("NUL inside")        << "a" + nul + "\nb"                << "a" + nul + "\r\nb\r\n";
        QTest::newRow("no break")          << "  MAIL FROM:<a@b>\t "           << "  MAIL FROM:<a@b>\t \r\n";
        // clang-format on
    }

    void blockGoesLineByLine() {
        QFETCH(QString, text);
        QFETCH(QString, wire);
        Rig r;
        r.key(text);
        QCOMPARE(r.s.calls, QStringList{"SendData(" + wire + ")"});
        // The history keeps the block whole, as typed, as one item.
        QCOMPARE(r.w.items.value(Control::Combo1), QStringList{text});
        // The title is set once for the whole block, not once per line.
        QCOMPARE(r.w.log.count("Caption=" + Titles::DataSent), 1);
        r.w.texts[Control::Combo1] = text;  // taken back from the list
        r.h.Command1_Click();
        QCOMPARE(r.s.calls.last(), "SendData(" + wire + ")");
    }

    // The line, its ending and its escapes -> the exact bytes the socket sends, in an encoding;
    // or the line refused, as a failing send is, with why.
    void wire_data() {
        // A row with an empty refusal must send; otherwise it must be refused with exactly that
        // text.
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("ending");
        QTest::addColumn<bool>("escapes");
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("refusal");
        const int crlf = int(LineEnding::CrLf), lf = int(LineEnding::Lf), cr = int(LineEnding::Cr),
                  none = int(LineEnding::None);
        const QString e = QString::fromUtf8("\u00e9");
        using B = QByteArray;
        // clang-format off
        QTest::newRow("CR LF")               << "HELP"          << crlf << false << "utf-8"   << B("HELP\r\n") << "";
        QTest::newRow("LF")                  << "HELP"          << lf   << false << "utf-8"   << B("HELP\n")    << "";
        QTest::newRow("CR")                  << "HELP"          << cr   << false << "utf-8"   << B("HELP\r")    << "";
        QTest::newRow("none")                << "HELP"          << none << false << "utf-8"   << B("HELP")      << "";
        QTest::newRow("empty, LF")           << ""              << lf   << false << "utf-8"   << B("\n")        << "";
        // With LF chosen, each of the three lines, whatever break it had, ends in LF.
        QTest::newRow("block, LF")           << "a\r\nb\rc\n"    << lf   << false << "utf-8"   << B("a\nb\nc\n")  << "";
        QTest::newRow("block, CR")           << "a\nb"           << cr   << false << "utf-8"   << B("a\rb\r")    << "";
        // With no ending, breaks are dropped and the lines run together: "a\nb\n" goes as "ab".
        QTest::newRow("block, none")         << "a\nb\n"         << none << false << "utf-8"   << B("ab")        << "";
        QTest::newRow("escapes off")         << "a\\x41\\q"      << crlf << false << "utf-8"   << B("a\\x41\\q\r\n") << "";
        // The expected bytes are a, CR, LF, TAB, ESC, NUL, backslash, b, CR, LF: ten, given as a
        // length because the NUL would end the literal early.
        QTest::newRow("escapes")             << "a\\r\\n\\t\\e\\0\\\\b" << crlf << true << "utf-8" << B("a\r\n\t\x1b\0\\b\r\n", 10) << "";
        QTest::newRow("\\xHH, hex either case") << "\\x41\\x7a\\x7A" << none << true << "utf-8" << B("Azz") << "";
        // \xFF goes as the single byte FF in either encoding, while é is encoded: C3 A9 in UTF-8,
        // E9 in Latin-1.
        QTest::newRow("\\xFF in UTF-8")      << e + "\\xFF"     << crlf << true  << "utf-8"   << B("\xC3\xA9\xFF\r\n") << "";
        QTest::newRow("\\xFF in Latin-1")    << e + "\\xFF"     << crlf << true  << "latin-1" << B("\xE9\xFF\r\n") << "";
        // The escaped CR LF stays as written; only the real break is turned into LF.
        QTest::newRow("escaped break stays") << "a\\r\\nb\nc"     << lf   << true  << "utf-8"   << B("a\r\nb\nc\n") << "";
        // Positions count characters from 1 at the backslash: in "ab\q" it is the third.
        QTest::newRow("bad \\q")             << "ab\\q"          << crlf << true  << "utf-8"   << B() << "Unknown escape \\q at character 3";
        QTest::newRow("bad \\x4")            << "ab\\x4"         << crlf << true  << "utf-8"   << B() << "Unknown escape \\x4 at character 3";
        QTest::newRow("bad \\x4g")           << "\\x4g"          << crlf << true  << "utf-8"   << B() << "Unknown escape \\x4g at character 1";
        QTest::newRow("lone \\ at the end")  << "abc\\"          << crlf << true  << "utf-8"   << B() << "Unknown escape \\ at the end at character 4";
        // The position counts across the whole block, break included: o, k, LF, then the backslash
        // is character 4.
        QTest::newRow("bad, second line")    << "ok\n\\z"         << crlf << true  << "utf-8"   << B() << "Unknown escape \\z at character 4";
        // clang-format on
    }
    void wire() {
        QFETCH(QString, line);
        QFETCH(int, ending);
        QFETCH(bool, escapes);
        QFETCH(QString, encoding);
        QFETCH(QString, refusal);
        Rig r;
        r.w.format = {LineEnding(ending), escapes};
        r.w.items[Control::Combo1] = {"older"};
        if (!refusal.isEmpty()) {
            QVERIFY_THROWS_EXCEPTION(Failure, r.key(line));  // as a failing send ends the handler
            // A refused line sends nothing, keeps the box text and history, leaves the title
            // Connected and logs the reason against Combo1.
            QVERIFY(r.s.calls.isEmpty());
            QCOMPARE(r.w.texts.value(Control::Combo1), line);
            QCOMPARE(r.w.items.value(Control::Combo1), QStringList{"older"});
            QCOMPARE(r.w.caption, Titles::Connected);
            QCOMPARE(r.w.log.last(), "Refusal(Combo1)=" + refusal);
            return;
        }
        r.key(line);
        QCOMPARE(r.s.calls.size(), 1);
        // Drops "SendData(", nine characters, and the closing parenthesis to get the string that
        // was sent.
        const QString sent = r.s.calls[0].mid(9, r.s.calls[0].size() - 10);  // SendData(...)
        QByteArray bytes;
        // The sent string is encoded as the socket would encode it, so the bytes on the wire can
        // be compared with the row.
        QCOMPARE(encodingById(encoding)->encode(sent, bytes), -1);
        QTEST(bytes, "bytes");
        // The history keeps the line as typed, escapes unexpanded.
        QCOMPARE(r.w.items.value(Control::Combo1), (QStringList{"older", line}));  // as typed
        QCOMPARE(r.w.caption, Titles::DataSent);
        r.s.calls.clear();  // the button sends the same
        r.w.texts[Control::Combo1] = line;
        r.h.Command1_Click();
        QCOMPARE(r.s.calls.value(0), "SendData(" + sent + ")");
    }

    // A control character goes at once, alone, with nothing filed and the title as it was; a
    // failing send does nothing.
    void controlCharacter() {
        Rig r;
        r.w.texts[Control::Combo1] = "typed";
        // 0x03 goes as one character with no line ending added.
        r.h.Combo1_SendControl(0x03);
        QCOMPARE(r.s.calls, QStringList{"SendData(\x03)"});
        QCOMPARE(r.w.caption, Titles::Connected);
        QVERIFY(r.w.items.value(Control::Combo1).isEmpty());
        QCOMPARE(r.w.texts.value(Control::Combo1), QString("typed"));
        // The fake's SendData now throws a Failure with this number, so the second control
        // character is refused.
        r.s.failures["SendData"] = SocketErrors::NotConnected;
        QVERIFY_THROWS_EXCEPTION(Failure, r.h.Combo1_SendControl(0x00));
        QCOMPARE(r.w.caption, Titles::Connected);
    }

    void twoEntersSendTextThenEmptyLine() {
        Rig r;
        r.key("QUIT");
        // The first Enter emptied the box, so this Enter sends and files an empty line.
        qint16 enter = kKeyEnter;
        r.h.Combo1_KeyDown(enter, 0);
        QCOMPARE(r.s.calls, (QStringList{"SendData(QUIT\r\n)", "SendData(\r\n)"}));
        QCOMPARE(r.w.items.value(Control::Combo1), (QStringList{"QUIT", ""}));
    }

    void otherKeysDoNothing() {
        Rig r;
        r.w.log.clear();
        qint16 code = 'A';
        r.w.texts[Control::Combo1] = "x";
        r.h.Combo1_KeyDown(code, 0);
        // A key other than Enter leaves the code it was given unchanged.
        QCOMPARE(code, qint16('A'));
        QVERIFY(r.s.calls.isEmpty());
        QVERIFY(r.w.log.isEmpty());
    }

    void buttonOnlySends() {
        Rig r;
        r.w.texts[Control::Combo1] = "NOOP";
        r.w.log.clear();
        r.h.Command1_Click();
        r.h.Command1_Click();
        // The button sends the box text each time but neither files it nor empties the box.
        QCOMPARE(r.s.calls, (QStringList{"SendData(NOOP\r\n)", "SendData(NOOP\r\n)"}));
        QVERIFY(r.w.log.isEmpty());  // text, list and title untouched
        QCOMPARE(r.w.caption, Titles::Connected);
        r.w.texts[Control::Combo1] = "";
        r.h.Command1_Click();
        // An empty box still sends CR LF.
        QCOMPARE(r.s.calls.last(), QString("SendData(\r\n)"));
    }

    void refusedSendLeavesEverythingAsItWas() {
        Rig r;
        // The error notification leaves the title ConnectionError; it must stay so after the
        // refused sends.
        r.h.Winsock1_Error(SocketError());
        r.s.failures["SendData"] = SocketErrors::NotConnected;
        r.w.log.clear();
        // Each handler runs inside Dispatch, so the Failure from the fake send does not escape
        // into the test.
        Dispatch([&] { r.key("HELP"); });
        Dispatch([&] { r.h.Command1_Click(); });
        QCOMPARE(r.w.texts.value(Control::Combo1), QString("HELP"));
        QVERIFY(r.w.log.isEmpty());
        QCOMPARE(r.w.caption, Titles::ConnectionError);
    }

    // Incoming data view: the box is given the socket's whole buffer as a handle (no copy),
    // then the caret follows.
    void arrivalShowsEverythingAndMovesTheCaret() {
        // No Rig here: without a Connect the title stays Idle.
        FakeWindow w;
        FakeWinsock s;
        Handlers h(w, s);
        // Setting the box text calls TxtData_Change, as a real window would, so the caret handler
        // runs.
        w.onChange = [&](Control c) {
            if (c == Control::TxtData) h.TxtData_Change();
        };
        s.arrive("abc");
        h.Winsock1_DataArrival(1);  // the count plays no part
        QCOMPARE(w.texts.value(Control::TxtData), QString("abc"));
        s.arrive("\r\ndef");
        s.ended = true;
        h.Winsock1_DataArrival(3);
        const ReceivedData shown = w.received.value(Control::TxtData);
        // The box holds the very buffer the socket holds, not a copy.
        QCOMPARE(shown.bytes, s.received);
        // "abc" and "\r\ndef" are 3 and 5 bytes, 8 in all.
        QCOMPARE(shown.size, 8);
        QVERIFY(shown.ended);
        QCOMPARE(w.texts.value(Control::TxtData), QString("abc\r\ndef"));
        // The caret goes after the last character, at 8, and that is the last thing the window
        // logs.
        QCOMPARE(w.selStart.value(Control::TxtData), 8);
        QCOMPARE(w.log.last(), QString("SelStart(TxtData)=8"));
        QCOMPARE(w.caption, Titles::Idle);
    }

    void failedPeekEmptiesTheBox() {
        FakeWindow w;
        FakeWinsock s;
        Handlers h(w, s);
        w.texts[Control::TxtData] = "old";
        s.arrive("new");
        // PeekData fails with 1007, the network error.
        s.failures["PeekData"] = 1007;
        h.Winsock1_DataArrival(3);
        QCOMPARE(w.texts.value(Control::TxtData), QString());
        QCOMPARE(w.received.value(Control::TxtData).size, 0);
        // The box is left empty and holds a handle of its own, not the socket's buffer.
        QVERIFY(w.received.value(Control::TxtData).bytes != s.received);
        QCOMPARE(w.caption, Titles::Idle);
    }

    void failedWriteKeepsTheBox() {
        FakeWindow w;
        FakeWinsock s;
        Handlers h(w, s);
        w.texts[Control::TxtData] = "old";
        s.arrive("new");
        w.failures["SetReceived(TxtData)"] = 1;
        // Called through the event interface; the window's failing write leaves the old text in
        // the box.
        h.OnDataArrival(3);
        QCOMPARE(w.texts.value(Control::TxtData), QString("old"));
    }
};

// No application object is needed: the fakes run without an event loop.
QTEST_APPLESS_MAIN(CommandLineTest)
#include "tst_commandline.moc"
