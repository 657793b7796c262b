// The hex view: its rows (offsets, the gap, the character column), the bytes it shows for an
// edited text, selections carried between the views, keys and the mouse, copy as hex, find with
// hex pairs and with text, and arrivals while it shows.
#include <QAccessible>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QtTest>

#include "encoding/Encoding.h"
#include "transcript/FindBar.h"
#include "transcript/HexBytes.h"
#include "transcript/TranscriptBox.h"

using namespace tolvik;

namespace {

// "caf" é (two bytes in UTF-8) " x", and then whatever the test adds.
const QByteArray kCafe("caf\xC3\xA9 x");

QFont windowFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(7.5);
    return font;
}

}  // namespace

class HexViewTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TranscriptBox> box;
    std::shared_ptr<QByteArray> received;

    void make(const QByteArray& bytes) {
        box = std::make_unique<TranscriptBox>();
        box->setFont(windowFont());
        box->resize(433, 187);
        box->show();
        QVERIFY(QTest::qWaitForWindowActive(box.get()));
        box->setFocus();
        received = std::make_shared<QByteArray>(bytes);
        arrive();
    }
    // An arrival as the window's handler brings it: the caret follows to the end.
    void arrive(const QByteArray& more = {}) {
        received->append(more);
        box->editor().setBytes(received, received->size(), false);
        box->followTo(box->model().length());
    }
    HexView* hex() const { return box->hexView(); }

private slots:
    void cleanup() { box.reset(); }

    void rows_data() {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("row");
        // clang-format off
        QTest::newRow("a whole row, the gap, dots")
            << 0x10ll << QByteArray("caf\xE9\r\n\x00\x7F" "ABCDEFGH", 16) << 0x25ll
            << "10  63 61 66 E9 0D 0A 00 7F  41 42 43 44 45 46 47 48  caf\u00B7\u00B7\u00B7\u00B7\u00B7ABCDEFGH";
        QTest::newRow("last partial row") << 0x20ll << QByteArray("ok\xFF") << 0x23ll
            << "20  6F 6B FF" + QString(42, ' ') + "ok\u00B7";
        QTest::newRow("offset crossing 2^32") << 0x100000000ll << QByteArray("~")
            << 0x100000001ll
            << "100000000  7E                                                ~";
        // clang-format on
    }
    void rows() {
        QFETCH(qint64, offset);
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, size);
        QFETCH(QString, row);
        QCOMPARE(hexRow(offset, bytes, hexOffsetDigits(size)), row);
    }

    // An empty transcript has no rows, and its offsets would take one digit.
    void emptyTranscript() {
        make({});
        box->setHexShown(true);
        QCOMPARE(hex()->visibleRows(), QStringList());
        QCOMPARE(hexOffsetDigits(0), 1);
        QCOMPARE(hex()->caret(), 0);
        QTest::keyClick(hex(), Qt::Key_Down);
        QTest::keyClick(hex(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(hex()->caret(), 0);
    }

    void hexNeedles_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");  // empty: read as text
        QTest::newRow("spaced") << "FF FB 01" << QByteArray("\xFF\xFB\x01");
        QTest::newRow("colons, lower case") << "ff:fb:01" << QByteArray("\xFF\xFB\x01");
        QTest::newRow("one pair") << "0d" << QByteArray("\r");
        QTest::newRow("a word of hex letters") << "cafe" << QByteArray();
        QTest::newRow("a half pair") << "FF F" << QByteArray();
        QTest::newRow("not hex") << "GG" << QByteArray();
        QTest::newRow("only spaces") << "  " << QByteArray();
    }
    void hexNeedles() {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        const std::optional<QByteArray> read = bytesOfHex(text);
        QCOMPARE(read.value_or(QByteArray()), bytes);
    }

    // Edits show as what they are now: typed text in the chosen encoding, a character it cannot
    // hold as UTF-8. Positions and bytes map both ways, a character being all of its bytes.
    void bytesOfAnEditedText() {
        make(kCafe);
        box->setEncoding(*encodingById("latin-1"));  // é is now two characters, Ã and ©
        box->editor().setSelStart(1);
        box->editor().insert(QString::fromUtf16(u"\u00e9\u20ac"));  // é fits, € does not
        const HexBytes bytes(box->model());
        QCOMPARE(bytes.copy(0, bytes.size()), QByteArray("c\xE9\xE2\x82\xAC" "af\xC3\xA9 x"));
        QCOMPARE(bytes.byteOf(2), 2);   // €
        QCOMPARE(bytes.byteOf(3), 5);   // a, received again
        QCOMPARE(bytes.positionOf(3), 2);
        QCOMPARE(bytes.positionAfter(3), 3);
        QCOMPARE(bytes.positionOf(bytes.size()), box->model().length());
        box->setEncoding(utf8());
        const HexBytes again(box->model());
        QCOMPARE(again.copy(0, again.size()), QByteArray("c\xC3\xA9\xE2\x82\xAC" "af\xC3\xA9 x"));
        QCOMPARE(again.positionOf(9), 5);  // the second byte of the received é
        QCOMPARE(again.positionAfter(9), 6);
        QCOMPARE(again.positionAfter(8), 5);  // a selection ending before é
    }

    // Ctrl+H shows the same bytes selected; back in the text, a part of a character selected
    // in hex is that whole character.
    void selectionCarriesAcross_data() {
        QTest::addColumn<int>("textAnchor");
        QTest::addColumn<int>("textCaret");
        QTest::addColumn<int>("hexAnchor");
        QTest::addColumn<int>("hexCaret");
        QTest::addColumn<int>("backAnchor");
        QTest::addColumn<int>("backCaret");
        QTest::newRow("é, forward") << 3 << 4 << 3 << 5 << 3 << 4;
        QTest::newRow("é, backward") << 4 << 3 << 5 << 3 << 4 << 3;
        QTest::newRow("a caret at the end") << 6 << 6 << 7 << 7 << 6 << 6;
        QTest::newRow("a caret inside a character") << 0 << 0 << 4 << 4 << 3 << 3;
        QTest::newRow("half of é selected") << 0 << 0 << 4 << 5 << 3 << 4;
    }
    void selectionCarriesAcross() {
        QFETCH(int, textAnchor);
        QFETCH(int, textCaret);
        QFETCH(int, hexAnchor);
        QFETCH(int, hexCaret);
        QFETCH(int, backAnchor);
        QFETCH(int, backCaret);
        make(kCafe);
        box->editor().select(textAnchor, textCaret);
        QTest::keyClick(box.get(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(box->hexShown());
        QVERIFY(hex()->hasFocus());
        if (textAnchor == textCaret && textCaret == 0) hex()->select(hexAnchor, hexCaret);
        QCOMPARE(hex()->anchor(), hexAnchor);
        QCOMPARE(hex()->caret(), hexCaret);
        QTest::keyClick(hex(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(!box->hexShown());
        QCOMPARE(box->editor().anchorPosition(), backAnchor);
        QCOMPARE(box->editor().caretPosition(), backCaret);
    }

    // Keys move a byte, a row, a page, to the start and the end; Shift selects; typing changes
    // and moves nothing. The view shows the rows of hexRow.
    void keys() {
        QByteArray lines;
        for (int i = 0; i < 100; ++i) lines += QByteArray("line ") + QByteArray::number(i) + "\r\n";
        make(lines);
        box->setHexShown(true);
        QCOMPARE(hex()->caret(), lines.size());  // the caret was at the end
        QCOMPARE(hex()->visibleRows().last(),
                 hexRow(lines.size() / 16 * 16, lines.mid(lines.size() / 16 * 16), 3));
        const QString before = box->model().text();
        QTest::keyClick(hex(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(hex()->caret(), 0);
        QCOMPARE(hex()->visibleRows().first(), hexRow(0, lines.first(16), 3));
        QTest::keyClick(hex(), Qt::Key_Right);
        QTest::keyClick(hex(), Qt::Key_Down);
        QCOMPARE(hex()->caret(), 17);
        QTest::keyClick(hex(), Qt::Key_Right, Qt::ShiftModifier);
        QTest::keyClick(hex(), Qt::Key_Down, Qt::ShiftModifier);
        QCOMPARE(std::pair(hex()->anchor(), hex()->caret()), std::pair(qsizetype(17), qsizetype(34)));
        QTest::keyClick(hex(), Qt::Key_PageDown);
        QCOMPARE(hex()->caret(), 34 + 16 * hex()->pageRows());
        QVERIFY(hex()->topRow() > 0);
        QTest::keyClick(hex(), Qt::Key_PageUp);
        QCOMPARE(hex()->caret(), 34);
        // Read-only: typing, pasting, cutting and deleting change nothing, here or in the text
        // hidden behind, and move nothing.
        QGuiApplication::clipboard()->setText("pasted");
        QTest::keyClicks(hex(), "zz");
        for (const auto& [k, mods] : std::initializer_list<std::pair<Qt::Key, Qt::KeyboardModifiers>>{
                 {Qt::Key_Backspace, {}}, {Qt::Key_Delete, {}}, {Qt::Key_Return, {}},
                 {Qt::Key_V, Qt::ControlModifier}, {Qt::Key_X, Qt::ControlModifier},
                 {Qt::Key_Insert, Qt::ShiftModifier}, {Qt::Key_Backspace, Qt::ControlModifier},
                 {Qt::Key_Delete, Qt::ControlModifier}, {Qt::Key_Z, Qt::ControlModifier}})
            QTest::keyClick(hex(), k, mods);
        QCOMPARE(hex()->caret(), 34);
        QCOMPARE(box->model().text(), before);
        QVERIFY(!box->model().edited());
        QTest::keyClick(hex(), Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(std::pair(hex()->anchor(), hex()->caret()), std::pair(qsizetype(34), lines.size()));
        // Down from the row above the last, partial one reaches the end.
        const qsizetype lastRow = lines.size() / 16 * 16;
        hex()->select(lastRow - 1, lastRow - 1);
        QTest::keyClick(hex(), Qt::Key_Down);
        QCOMPARE(hex()->caret(), lines.size());
        // Shift+Home, Shift+End: the whole row.
        hex()->select(20, 20);
        QTest::keyClick(hex(), Qt::Key_Home);
        QTest::keyClick(hex(), Qt::Key_End, Qt::ShiftModifier);
        QCOMPARE(std::pair(hex()->anchor(), hex()->caret()), std::pair(qsizetype(16), qsizetype(32)));
    }

    // The focus stays in the box across a switch: from the hex view with the find bar open, Ctrl+H
    // leaves it in the text view, not in whatever comes next in the window.
    void focusAcrossSwitches() {
        QWidget window;
        auto* inner = new TranscriptBox(&window);
        auto* next = new QLineEdit(&window);
        inner->setGeometry(0, 0, 433, 187);
        next->setGeometry(0, 190, 100, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        inner->setFocus();
        inner->editor().setText("some text");
        QTest::keyClick(inner, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(inner->hexShown() && inner->hexView()->hasFocus());
        QTest::keyClick(inner->hexView(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(inner->findBar()->field()->hasFocus());
        inner->hexView()->setFocus();
        QTest::keyClick(inner->hexView(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(!inner->hexShown());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(inner));
        // Ctrl+H in the find field switches too, and the focus stays in the field.
        inner->openFind();
        QTest::keyClick(inner->findBar()->field(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(inner->hexShown());
        QVERIFY(inner->findBar()->field()->hasFocus());
        Q_UNUSED(next);
    }

    // A long stretch the user typed maps across as well as the received bytes do.
    void typedStretchAcross() {
        make("ab");
        QString typed;
        for (int i = 0; i < 5000; ++i) typed += QString::fromUtf16(u"x\u00e9\U0001F600");
        box->editor().setSelStart(1);
        box->editor().insert(typed);
        box->setHexShown(true);
        const HexBytes& bytes = hex()->bytes();
        QCOMPARE(bytes.size(), 2 + 5000 * 7);
        const qsizetype last = 1 + 4999 * 4;  // the last x typed
        QCOMPARE(bytes.byteOf(last), 1 + 4999 * 7);
        hex()->select(1 + 4999 * 7 + 2, 1 + 4999 * 7 + 4);  // the second byte of é, and one more
        QTest::keyClick(hex(), Qt::Key_H, Qt::ControlModifier);
        QCOMPARE(box->editor().selectionStart(), last + 1);
        QCOMPARE(box->editor().selectionEnd(), last + 4);  // é and the whole pair
    }

    // Held (Scroll Lock), the hex view does not follow either.
    void heldDoesNotFollow() {
        make(QByteArray(40, 'a'));
        box->setHexShown(true);
        box->setFollowing(false);
        arrive(QByteArray(40, 'b'));
        QCOMPARE(hex()->caret(), 40);
        QCOMPARE(hex()->bytes().size(), 80);
    }

    // A click puts the caret before the byte under it, in either column; a drag selects whole
    // bytes, the one under the pointer included.
    void mouse() {
        make(QByteArray("0123456789abcdefghijklmnopqrstuvwxyz"));
        box->setHexShown(true);
        QTest::mouseClick(hex(), Qt::LeftButton, {}, hex()->pairRect(5).center());
        QCOMPARE(hex()->caret(), 5);
        QTest::mouseClick(hex(), Qt::LeftButton, {}, hex()->charRect(20).center());
        QCOMPARE(hex()->caret(), 20);
        QTest::mousePress(hex(), Qt::LeftButton, {}, hex()->pairRect(3).center());
        QMouseEvent drag(QEvent::MouseMove, hex()->charRect(18).center(),
                         hex()->mapToGlobal(hex()->charRect(18).center()), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(hex(), &drag);
        QTest::mouseRelease(hex(), Qt::LeftButton, {}, hex()->charRect(18).center());
        QCOMPARE(std::pair(hex()->anchor(), hex()->caret()), std::pair(qsizetype(3), qsizetype(19)));
        QTest::keyClick(hex(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 hexBytes(QByteArray("3456789abcdefghi")));
    }

    // Copy puts the bytes as hex pairs, Select All takes every byte, and the menu's Copy does
    // the same; nothing that edits is offered.
    void copyAndMenu() {
        make(kCafe);
        box->setHexShown(true);
        hex()->select(0, 4);
        hex()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("63 61 66 C3"));
        QTest::keyClick(hex(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(hex()->selectionEnd() - hex()->selectionStart(), kCafe.size());
        std::unique_ptr<QMenu> menu(box->createContextMenu());
        QMap<QString, QAction*> items;
        for (QAction* a : menu->actions()) items[a->text()] = a;
        QVERIFY(items["Show as &Hex"]->isChecked());
        QVERIFY(!items["Cu&t"]->isEnabled() && !items["&Paste"]->isEnabled());
        items["&Copy"]->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("63 61 66 C3 A9 20 78"));
        items["Show as &Hex"]->trigger();
        QVERIFY(!box->hexShown());
        QCOMPARE(box->editor().selectedText(), QString::fromUtf16(u"caf\u00e9 x"));
    }

    // Find reads hex pairs as bytes and anything else as text in the chosen encoding, says which,
    // wraps around, and selects the bytes found.
    void find_data() {
        QTest::addColumn<QString>("encoding");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("status");
        QTest::newRow("hex pairs") << "utf-8" << "C3 A9" << 3 << 5 << "Found (read as hex bytes)";
        QTest::newRow("text, UTF-8") << "utf-8" << QString::fromUtf16(u"f\u00e9") << 2 << 5
                                     << "Found (read as text)";
        QTest::newRow("text, Latin-1") << "latin-1" << QString::fromUtf16(u"\u00c3") << 3 << 4
                                       << "Found (read as text)";
        QTest::newRow("a word of hex letters is text") << "utf-8" << "caf" << 0 << 3
                                                        << "Found (read as text)";
        QTest::newRow("nowhere") << "utf-8" << "FF" << -1 << -1 << "Not found (read as hex bytes)";
    }
    void find() {
        QFETCH(QString, encoding);
        QFETCH(QString, needle);
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, status);
        make(kCafe);
        box->setEncoding(*encodingById(encoding));
        box->setHexShown(true);
        hex()->select(6, 6);  // past every match: found by wrapping around
        QTest::keyClick(hex(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(box->findBar()->isVisible());
        box->findBar()->field()->setText(needle);
        QTest::keyClick(box->findBar()->field(), Qt::Key_Return);
        if (from < 0) {
            QCOMPARE(box->findBar()->status(), status);
            return;
        }
        QCOMPARE(std::pair(hex()->selectionStart(), hex()->selectionEnd()),
                 std::pair(qsizetype(from), qsizetype(to)));
        QCOMPARE(box->findBar()->status(), QString(status).replace("Found", "Wrapped around"));
        QTest::keyClick(box->findBar()->field(), Qt::Key_Return);  // again: the same, wrapped
        QCOMPARE(hex()->selectionStart(), qsizetype(from));
        QCOMPARE(box->findBar()->status(), QString(status).replace("Found", "Wrapped around"));
    }

    // For a screen reader: a read-only text of the rows on screen, row by row, the caret at its
    // byte's pair.
    void accessibleRows() {
        QByteArray lines;
        for (int i = 0; i < 40; ++i) lines += "line " + QByteArray::number(i) + "\r\n";
        make(lines);
        box->setHexShown(true);
        hex()->select(0, 0);  // the first row on top
        hex()->select(17, 17);
        QCOMPARE(hex()->topRow(), 0);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(hex());
        QVERIFY(a && a->textInterface());
        QCOMPARE(a->role(), QAccessible::EditableText);
        QVERIFY(a->state().readOnly);
        const QStringList rows = hex()->visibleRows();
        QCOMPARE(a->textInterface()->text(0, a->textInterface()->characterCount()),
                 rows.join('\n'));
        const int second = int(rows[0].size()) + 1;
        QCOMPARE(a->textInterface()->cursorPosition(), second + hexPairColumn(3, 1));
        QCOMPARE(a->textInterface()->text(second, second + 3), QString("010"));
        // The caret in the empty row after whole rows: the end of the text.
        make(QByteArray(32, 'q'));
        box->setHexShown(true);
        a = QAccessible::queryAccessibleInterface(hex());
        QCOMPARE(hex()->caret(), 32);
        QCOMPARE(a->textInterface()->cursorPosition(), a->textInterface()->characterCount());
    }

    // Arrivals go on in the hex view: with the caret at the end it follows, elsewhere it stays.
    void arrivals() {
        make(QByteArray(40, 'a'));
        box->setHexShown(true);
        arrive(QByteArray(40, 'b'));
        QCOMPARE(hex()->caret(), 80);
        QCOMPARE(hex()->bytes().size(), 80);
        hex()->select(2, 2);
        arrive(QByteArray(1000, 'c'));
        QCOMPARE(hex()->caret(), 2);
        QCOMPARE(hex()->topRow(), 0);
        QCOMPARE(hex()->bytes().size(), 1080);
        QTest::keyClick(hex(), Qt::Key_End, Qt::ControlModifier);
        arrive(QByteArray("\r\n"));
        QCOMPARE(hex()->caret(), 1082);
        QVERIFY(hex()->visibleRows().last().startsWith("430  "));
    }
};

QTEST_MAIN(HexViewTest)
#include "tst_hexview.moc"
