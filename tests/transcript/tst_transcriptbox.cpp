// The incoming-data box: what it shows, caret and selection, clipboard, edits, scrolling, input
// methods and the accessible text interface.
#include <QAccessible>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include "encoding/Encoding.h"
#include "transcript/TranscriptAccessible.h"
#include "transcript/TranscriptBox.h"

using namespace tolvik;

namespace {

constexpr qsizetype kPiece = TranscriptModel::kPiece;

QString nul() { return QString(QChar(0)); }

// The window's font, which the box's sizes are tried with.
QFont font() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(7.5);
    return font;
}

QString lines(int count) {
    QString text;
    for (int i = 0; i < count; ++i) text += QStringLiteral("line %1\r\n").arg(i);
    return text;
}

// The accessibility events sent while a test records them.
QList<std::pair<QAccessible::Event, QString>> events;

void record(QAccessibleEvent* event) {
    QString detail;
    switch (event->type()) {
        case QAccessible::TextInserted: {
            auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            detail = QString::number(e->changePosition()) + ":" + e->textInserted();
            break;
        }
        case QAccessible::TextRemoved: {
            auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            detail = QString::number(e->changePosition()) + ":" + e->textRemoved();
            break;
        }
        case QAccessible::TextUpdated: {
            auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            detail = QString::number(e->changePosition()) + ":" + e->textRemoved() + ">" +
                     e->textInserted();
            break;
        }
        case QAccessible::TextCaretMoved:
            detail =
                QString::number(static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition());
            break;
        case QAccessible::TextSelectionChanged: {
            auto* e = static_cast<QAccessibleTextSelectionEvent*>(event);
            detail =
                QString::number(e->selectionStart()) + "-" + QString::number(e->selectionEnd());
            break;
        }
        default:
            break;
    }
    events.append({event->type(), detail});
}

QList<QString> eventsOf(QAccessible::Event type) {
    QList<QString> found;
    for (const auto& [t, detail] : events)
        if (t == type) found << detail;
    return found;
}

}  // namespace

class TranscriptBoxTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TranscriptBox> box;
    TranscriptAnnouncer* announcer = nullptr;

    // A box of the window's size, shown and focused, holding `text`.
    void make(const QString& text = QString()) {
        box = std::make_unique<TranscriptBox>();
        announcer = makeAccessible(box.get());
        box->resize(433, 187);
        box->show();
        QVERIFY(QTest::qWaitForWindowActive(box.get()));
        box->setFocus();
        box->editor().setText(text);
    }
    // What the window's handler does after each change: the caret follows the end.
    void arrive(const QString& text) {
        box->editor().setText(text);
        box->editor().setSelStart(box->model().length());
    }
    // An arrival from a socket whose received bytes are `received`: the handler's peek shares them.
    void arriveFrom(const std::shared_ptr<QByteArray>& received) {
        box->editor().setBytes(received, received->size(), false);
        box->editor().setSelStart(box->model().length());
    }
    QRect viewRect() const { return box->viewport()->rect(); }
    // An arrival as the window's handlers bring it: the text, then the caret to the end through
    // the box's following.
    void arriveFollowing(const std::shared_ptr<QByteArray>& received, const QString& more) {
        received->append(more.toUtf8());
        box->editor().setBytes(received, received->size(), false);
        box->followTo(box->model().length());
    }
    struct View {
        qsizetype caret, anchor, first;
        bool operator==(const View&) const = default;
    };
    View view() const {
        return {box->editor().caretPosition(), box->editor().anchorPosition(),
                box->layout().firstVisiblePosition()};
    }

private slots:
    void cleanup() {
        box.reset();
        events.clear();
    }

    void looksLikeATextBox() {
        make();
        QCOMPARE(box->palette().color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(box->palette().color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(box->frameShadow(), QFrame::Sunken);
        QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
        QVERIFY(box->testAttribute(Qt::WA_InputMethodEnabled));
        QCOMPARE(box->font(), font());
        QCOMPARE(box->layout().visibleRows(), QStringList{QString()});
    }

    // Each break is one row; each character shows as one character, controls as stand-ins.
    void shows_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("rows");
        const QString pair = QString::fromUcs4(U"\U0001F600");
        // clang-format off
        QTest::newRow("CR LF") << "a\r\nb" << QStringList{"a", "b"};
        QTest::newRow("LF, last line empty") << "a\nb\n" << QStringList{"a", "b", ""};
        QTest::newRow("lone CR") << "a\rb" << QStringList{"a", "b"};
        QTest::newRow("CR, CR LF") << "a\r\r\nb" << QStringList{"a", "", "b"};
        QTest::newRow("LF CR is two") << "a\n\rb" << QStringList{"a", "", "b"};
        QTest::newRow("NUL and ESC") << "a" + nul() + "b\x1b[31m" << QStringList{u"a\u2400b\u241b[31m"_qs};
        QTest::newRow("other C0, DEL") << "\x01\x0b\x0c\x7f" << QStringList{u"\u2401\u240b\u240c\u2421"_qs};
        QTest::newRow("C1 and separators") << u"x\u0085\u009b\u2028\u2029y"_qs << QStringList{u"x\ufffd\ufffd\ufffd\ufffdy"_qs};
        QTest::newRow("bytes that are no character, BOM") << QString(rawByte(0xE9)) + "x" + rawByte(0xFF) + QChar(0xFEFF) << QStringList{QString(kByteBox) + "x" + kByteBox + kByteBox};
        QTest::newRow("surrogate pair") << pair << QStringList{pair};
        QTest::newRow("tab stays a tab") << "a\tb" << QStringList{"a\tb"};
        QTest::newRow("markup stays literal") << "<b>x</b><img src=y>" << QStringList{"<b>x</b><img src=y>"};
        // clang-format on
    }

    void shows() {
        QFETCH(QString, text);
        make(text);
        QCOMPARE(box->model().text(), text);
        QCOMPARE(box->model().length(), text.size());
        QTEST(box->layout().visibleRows(), "rows");
    }

    // Words wrap at the width; a word longer than the width wraps anywhere.
    void wrapsAtTheWidth_data() {
        QTest::addColumn<QString>("line");
        QTest::newRow("words") << QString("lorem ipsum dolor sit amet ").repeated(12);
        QTest::newRow("one long word") << QString("x").repeated(400);
    }

    void wrapsAtTheWidth() {
        QFETCH(QString, line);
        make(line);
        const QStringList rows = box->layout().visibleRows();
        QVERIFY(rows.size() > 1);
        QCOMPARE(rows.join(QString()), line);
        const QFontMetricsF metrics(box->font());
        for (const QString& row : rows)
            QVERIFY(metrics.horizontalAdvance(row.trimmed()) <= viewRect().width());
        if (!line.contains(u' '))
            QVERIFY(metrics.horizontalAdvance(rows.first()) > viewRect().width() * 0.9);
    }

    // Random growth in random pieces, with CR, LF, CR LF split between writes and lines longer
    // than a piece: always the text written, shown as one whole write would show it.
    void appendsShowWhatOneWholeWriteWould() {
        QRandomGenerator rng(7);
        const QString alphabet = u"ab \r\n\t\0x\u00e9"_qs;
        for (int round = 0; round < 10; ++round) {
            make();
            QString text;
            for (int step = 0; step < 30; ++step) {
                const int n = rng.bounded(0, step % 7 == 0 ? 3 * int(kPiece) : 40);
                const bool longRun = rng.bounded(2) == 0;
                for (int i = 0; i < n; ++i)
                    text += longRun ? QChar(u'a' + i % 26)
                                    : alphabet[rng.bounded(int(alphabet.size()))];
                arrive(text);
                QCOMPARE(box->model().text(), text);
                QCOMPARE(box->editor().caretPosition(), text.size());
                QVERIFY(
                    viewRect().contains(box->layout().caretRect(box->editor().caretPosition())));
            }
            TranscriptBox whole;
            whole.resize(box->size());
            whole.show();
            whole.editor().setText(text);
            whole.editor().setSelStart(text.size());
            QCOMPARE(box->layout().visibleRows(), whole.layout().visibleRows());
        }
    }

    // Pieces start rows of their own; text, copies and positions know nothing of it.
    void longLinesShowInPieces() {
        make();
        const QString text = QString(kPiece, u'a') + QString(kPiece, u'b') + "ccccc\r\nend";
        box->editor().setText(text.left(kPiece + 1));
        box->editor().setText(text);
        QCOMPARE(box->model().text(), text);
        box->editor().setSelStart(kPiece);  // the first b starts a row
        QTest::keyClick(box.get(), Qt::Key_End);
        QTest::keyClick(box.get(), Qt::Key_Home);
        QCOMPARE(box->editor().caretPosition(), kPiece);
        box->editor().setSelStart(text.size());
        const QStringList rows = box->layout().visibleRows();
        QCOMPARE(rows.last(), QString("end"));
        QCOMPARE(rows.at(rows.size() - 2), QString("ccccc"));  // the third piece starts a row
        QVERIFY(rows.at(rows.size() - 3).endsWith(u'b'));
        box->editor().selectAll();
        box->editor().copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QCOMPARE(box->editor().selectedText(), text);
    }

    void keys_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<QKeySequence>("keys");
        QTest::addColumn<int>("caret");
        QTest::addColumn<int>("anchor");
        const QString columns = "abcd\r\nabcd\r\nab\r\nabcd";
        // clang-format off
        QTest::newRow("right over CR LF") << "ab\r\ncd" << 2 << QKeySequence("Right") << 4 << 4;
        QTest::newRow("left over CR LF") << "ab\r\ncd" << 4 << QKeySequence("Left") << 2 << 2;
        QTest::newRow("right over a lone CR") << "ab\rcd" << 2 << QKeySequence("Right") << 3 << 3;
        QTest::newRow("right over a surrogate pair") << u"a\U0001F600b"_qs << 1 << QKeySequence("Right") << 3 << 3;
        QTest::newRow("left over a grapheme") << u"xe\u0301"_qs << 3 << QKeySequence("Left") << 1 << 1;
        QTest::newRow("shift+right selects") << "abc" << 0 << QKeySequence("Shift+Right, Shift+Right") << 2 << 0;
        QTest::newRow("left collapses to the start") << "abcd" << 0 << QKeySequence("Shift+Right, Shift+Right, Left") << 0 << 0;
        QTest::newRow("right collapses to the end") << "abcd" << 3 << QKeySequence("Shift+Left, Shift+Left, Right") << 3 << 3;
        QTest::newRow("ctrl+right") << "one two three" << 0 << QKeySequence("Ctrl+Right") << 4 << 4;
        QTest::newRow("ctrl+left") << "one two three" << 13 << QKeySequence("Ctrl+Left") << 8 << 8;
        QTest::newRow("ctrl+shift+left") << "one two three" << 13 << QKeySequence("Ctrl+Shift+Left, Ctrl+Shift+Left") << 4 << 13;
        QTest::newRow("ctrl+right over a break") << "ab\r\ncd" << 2 << QKeySequence("Ctrl+Right") << 4 << 4;
        QTest::newRow("home") << "ab\r\ncd" << 5 << QKeySequence("Home") << 4 << 4;
        QTest::newRow("end") << "ab\r\ncd" << 0 << QKeySequence("End") << 2 << 2;
        QTest::newRow("shift+end") << "ab\r\ncd" << 4 << QKeySequence("Shift+End") << 6 << 4;
        QTest::newRow("ctrl+home") << "ab\r\ncd" << 5 << QKeySequence("Ctrl+Home") << 0 << 0;
        QTest::newRow("ctrl+shift+end") << "ab\r\ncd" << 1 << QKeySequence("Ctrl+Shift+End") << 6 << 1;
        QTest::newRow("down keeps the x") << columns << 3 << QKeySequence("Down, Down, Down") << 19 << 19;
        QTest::newRow("up keeps the x") << columns << 19 << QKeySequence("Up, Up, Up") << 3 << 3;
        QTest::newRow("up from the first row") << "abc" << 2 << QKeySequence("Up") << 0 << 0;
        QTest::newRow("down from the last row") << "abc\r\nde" << 1 << QKeySequence("Down, Down") << 7 << 7;
        QTest::newRow("shift+down") << "ab\r\ncd" << 0 << QKeySequence("Shift+Down") << 4 << 0;
        QTest::newRow("ctrl+a") << "ab\r\ncd" << 3 << QKeySequence("Ctrl+A") << 6 << 0;
        // clang-format on
    }

    void keys() {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(QKeySequence, keys);
        make(text);
        box->editor().setSelStart(from);
        QTest::keySequence(box.get(), keys);
        QTEST(int(box->editor().caretPosition()), "caret");
        QFETCH(int, anchor);
        QCOMPARE(int(box->editor().selectionStart()),
                 qMin(anchor, int(box->editor().caretPosition())));
        QCOMPARE(int(box->editor().selectionEnd()),
                 qMax(anchor, int(box->editor().caretPosition())));
        QCOMPARE(box->model().text(), text);  // moving never edits
    }

    // Up and Down go by rows on screen, also within one wrapped line.
    void upAndDownGoByRows() {
        make(QString("word ").repeated(800));
        const int rows = int(box->layout().visibleRows().size());
        QVERIFY(rows > 3);
        box->editor().setSelStart(0);
        QTest::keyClick(box.get(), Qt::Key_Down);
        const QRect second = box->layout().caretRect(box->editor().caretPosition());
        QCOMPARE(second.left(), box->layout().characterRect(0).left());
        QVERIFY(second.top() > box->layout().characterRect(0).top());
        QTest::keyClick(box.get(), Qt::Key_PageDown);
        QVERIFY(box->layout().firstVisiblePosition() > 0);
        QVERIFY(viewRect().contains(box->layout().caretRect(box->editor().caretPosition())));
        QTest::keyClick(box.get(), Qt::Key_PageUp);
        QTest::keyClick(box.get(), Qt::Key_PageUp);
        QCOMPARE(box->layout().firstVisiblePosition(), 0);
        QCOMPARE(box->editor().caretPosition(), 0);
    }

    void mouse() {
        make("hello world\r\nsecond line");
        const auto leftOf = [&](qsizetype position) {
            const QRect r = box->layout().characterRect(position);
            return QPoint(r.left() + 1, r.center().y());
        };
        QWidget* view = box->viewport();
        QTest::mouseClick(view, Qt::LeftButton, {}, leftOf(6));
        QCOMPARE(box->editor().caretPosition(), 6);
        QVERIFY(!box->editor().hasSelection());

        QTest::mousePress(view, Qt::LeftButton, {}, leftOf(0));
        QTest::mouseMove(view, leftOf(5));
        QTest::mouseRelease(view, Qt::LeftButton, {}, leftOf(5));
        QCOMPARE(box->editor().selectedText(), QString("hello"));

        QTest::mouseClick(view, Qt::LeftButton, Qt::ShiftModifier, leftOf(16));  // "sec"
        QCOMPARE(box->editor().selectedText(), QString("hello world\r\nsec"));

        QTest::mouseDClick(view, Qt::LeftButton, {}, leftOf(8));
        QCOMPARE(box->editor().selectedText(), QString("world"));
        QTest::mouseDClick(view, Qt::LeftButton, {}, leftOf(20) + QPoint(3, 0));
        QCOMPARE(box->editor().selectedText(), QString("line"));

        // Below the last row, the nearest place on it.
        QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(view->width() - 2, view->height() - 2));
        QCOMPARE(box->editor().caretPosition(), box->model().length());
    }

    // Dragging above the box scrolls up row by row, the selection following.
    void dragAboveScrolls() {
        make(lines(100));
        box->editor().setSelStart(box->model().length());
        const qsizetype firstShown = box->layout().firstVisiblePosition();
        QVERIFY(firstShown > 0);
        QWidget* view = box->viewport();
        const qsizetype pressed =
            box->layout().positionAt(QPoint(20, 20), box->editor().caretPosition());
        QTest::mousePress(view, Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseMove(view, QPoint(20, -10));
        QTRY_VERIFY(box->layout().firstVisiblePosition() < firstShown);
        QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(20, -10));
        QVERIFY(box->editor().selectionStart() < firstShown);
        QCOMPARE(box->editor().selectionEnd(), pressed);
        const qsizetype stopped = box->layout().firstVisiblePosition();
        QTest::qWait(150);
        QCOMPARE(box->layout().firstVisiblePosition(), stopped);  // released: no more scrolling
    }

    void clipboardIsExact_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        // clang-format off
        QTest::newRow("CR LF") << "a\r\nb" << 0 << 4;
        QTest::newRow("lone CR and LF CR") << "a\rb\n\rc" << 0 << 6;
        QTest::newRow("NUL") << "a" + nul() + "b" << 0 << 3;
        QTest::newRow("surrogate pair") << u"x\U0001F600y"_qs << 1 << 3;
        QTest::newRow("controls") << "\x1b[0m\x7f" << 0 << 5;
        // clang-format on
    }

    void clipboardIsExact() {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(int, to);
        make(text);
        box->editor().select(from, to);
        QTest::keyClick(box.get(), Qt::Key_C, Qt::ControlModifier);
        const QString copied = text.mid(from, to - from);
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);

        QSignalSpy changes(&box->editor(), &TranscriptEditor::changed);
        QTest::keyClick(box.get(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(box->model().text(), text.left(from) + text.mid(to));
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);

        box->editor().setSelStart(box->model().length());
        QTest::keyClick(box.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(changes.count(), 2);
        QCOMPARE(box->model().text(), text.left(from) + text.mid(to) + copied);
    }

    void contextMenu() {
        make("abc\r\ndef");
        QGuiApplication::clipboard()->setText("XY");
        const auto action = [](QMenu* menu, const QString& text) {
            for (QAction* a : menu->actions())
                if (a->text() == text) return a;
            return static_cast<QAction*>(nullptr);
        };
        std::unique_ptr<QMenu> menu(box->createContextMenu());
        const QStringList names{"Cu&t", "&Copy", "&Paste", "Delete", "Select All"};
        for (const QString& name : names) QVERIFY2(action(menu.get(), name), qPrintable(name));
        QVERIFY(!action(menu.get(), "Cu&t")->isEnabled());  // nothing selected
        QVERIFY(!action(menu.get(), "&Copy")->isEnabled());
        QVERIFY(!action(menu.get(), "Delete")->isEnabled());
        QVERIFY(action(menu.get(), "&Paste")->isEnabled());
        QCOMPARE(action(menu.get(), "&Copy")->shortcut(), QKeySequence(QKeySequence::Copy));

        action(menu.get(), "Select All")->trigger();
        QCOMPARE(box->editor().selectedText(), box->model().text());
        menu.reset(box->createContextMenu());
        QVERIFY(action(menu.get(), "&Copy")->isEnabled());
        action(menu.get(), "&Copy")->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("abc\r\ndef"));

        box->editor().select(1, 2);
        menu.reset(box->createContextMenu());
        action(menu.get(), "Cu&t")->trigger();
        QCOMPARE(box->model().text(), QString("ac\r\ndef"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("b"));

        box->editor().select(0, 1);
        menu.reset(box->createContextMenu());
        action(menu.get(), "Delete")->trigger();
        QCOMPARE(box->model().text(), QString("c\r\ndef"));

        menu.reset(box->createContextMenu());
        action(menu.get(), "&Paste")->trigger();
        QCOMPARE(box->model().text(), QString("bc\r\ndef"));
    }

    // Each edit changes the text once; CR LF and a surrogate pair go as one.
    void edits_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QKeySequence>("key");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("caretAfter");
        const QString pair = QString::fromUcs4(U"\U0001F600");
        // clang-format off
        QTest::newRow("type") << "abc" << 1 << 1 << QKeySequence("Z") << "azbc" << 2;
        QTest::newRow("type over the selection") << "abc" << 0 << 2 << QKeySequence("Z") << "zc" << 1;
        QTest::newRow("backspace over CR LF") << "ab\r\ncd" << 4 << 4 << QKeySequence("Backspace") << "abcd" << 2;
        QTest::newRow("backspace over a lone LF") << "ab\ncd" << 3 << 3 << QKeySequence("Backspace") << "abcd" << 2;
        QTest::newRow("backspace over a pair") << "a" + pair + "b" << 3 << 3 << QKeySequence("Backspace") << "ab" << 1;
        QTest::newRow("backspace at the start") << "ab" << 0 << 0 << QKeySequence("Backspace") << "ab" << 0;
        QTest::newRow("delete over CR LF") << "ab\r\ncd" << 2 << 2 << QKeySequence("Del") << "abcd" << 2;
        QTest::newRow("delete the selection") << "abcd" << 3 << 1 << QKeySequence("Del") << "ad" << 1;
        QTest::newRow("enter") << "ab" << 1 << 1 << QKeySequence("Return") << "a\r\nb" << 3;
        QTest::newRow("enter after a lone CR adds a line") << "a\rb" << 2 << 2 << QKeySequence("Return") << "a\r\r\nb" << 4;
        QTest::newRow("enter after a CR at the end") << "ab\r" << 3 << 3 << QKeySequence("Return") << "ab\r\r\n" << 5;
        QTest::newRow("enter before an LF") << "a\nb" << 1 << 1 << QKeySequence("Return") << "a\r\n\nb" << 3;
        QTest::newRow("ctrl+backspace") << "one two" << 7 << 7 << QKeySequence("Ctrl+Backspace") << "one " << 4;
        QTest::newRow("ctrl+delete") << "one two" << 0 << 0 << QKeySequence("Ctrl+Del") << "two" << 0;
        // clang-format on
    }

    void edits() {
        QFETCH(QString, text);
        QFETCH(int, anchor);
        QFETCH(int, caret);
        QFETCH(QKeySequence, key);
        make(text);
        box->editor().select(anchor, caret);
        QSignalSpy changes(&box->editor(), &TranscriptEditor::changed);
        QTest::keySequence(box.get(), key);
        QFETCH(QString, after);
        QCOMPARE(box->model().text(), after);
        QCOMPARE(changes.count(), after == text ? 0 : 1);
        QTEST(int(box->editor().caretPosition()), "caretAfter");
    }

    // An edit that removes nothing and inserts nothing is no change: no Change event, and the
    // received text shows as it is, with no edits over it. The Delete of a menu opened on a
    // selection that an arrival has since cleared is one.
    void emptyEditIsNoChange() {
        make();
        const auto received = std::make_shared<QByteArray>("abc\r\ndef");
        arriveFrom(received);
        box->editor().select(1, 3);
        std::unique_ptr<QMenu> menu(box->createContextMenu());
        box->editor().setSelStart(box->model().length());
        QSignalSpy changes(&box->editor(), &TranscriptEditor::changed);
        for (QAction* action : menu->actions())
            if (action->text() == "Delete") action->trigger();
        box->editor().replace(2, 2, {});
        QAccessibleEditableTextInterface* edit =
            QAccessible::queryAccessibleInterface(box.get())->editableTextInterface();
        edit->deleteText(4, 4);
        edit->insertText(4, QString());
        QCOMPARE(changes.count(), 0);
        QCOMPARE(box->model().text(), QString("abc\r\ndef"));
        QVERIFY(!box->model().edited());
        QCOMPARE(box->model().record().bytes(), received);
    }

    // The user's edits lie over the received text and never write to it: the buffer keeps its
    // storage and every character, read ahead included, and the next arrival shows it again, as
    // one change.
    void editsLeaveTheReceivedTextAlone() {
        make();
        const auto received = std::make_shared<QByteArray>();
        received->reserve(64);
        received->append("ab\r\ncd");
        arriveFrom(received);
        received->append("\rahead");  // read ahead, not yet told
        const QByteArray before(received->constData(), received->size());  // its own copy
        const char* storage = received->constData();
        box->editor().setSelStart(3);  // inside the CR LF: after it
        QTest::keyClicks(box.get(), "Z");
        QTest::keyClick(box.get(), Qt::Key_Backspace);
        QTest::keyClick(box.get(), Qt::Key_Backspace);  // the CR LF, as one
        QCOMPARE(box->model().text(), "abcd");
        QTest::keyClick(box.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box.get(), Qt::Key_Delete);
        QCOMPARE(box->model().text(), QString());
        QCOMPARE(*received, before);
        QCOMPARE(received->constData(), storage);
        QVERIFY(received->isDetached());

        QSignalSpy changes(&box->editor(), &TranscriptEditor::changed);
        arriveFrom(received);
        QCOMPARE(changes.count(), 1);
        QVERIFY(!box->model().edited());
        QCOMPARE(box->model().text(), QString::fromUtf8(before));
        QCOMPARE(box->editor().caretPosition(), before.size());
        QCOMPARE(received->constData(), storage);
    }

    // Ctrl+F opens the find bar; typing finds as you type, Enter and F3 the next match, Shift+F3
    // the previous one, wrapping at the ends and saying so; after "Not found" nothing stays
    // highlighted; Escape closes the bar with the match selected, and F3 goes on in the box.
    void findByKeys() {
        make("one QUIT two\r\nquit three\r\nQuIt");
        box->editor().setSelStart(0);
        FindBar* bar = box->findBar();
        QTest::keyClick(box.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), bar->field());
        QVERIFY(box->viewport()->geometry().bottom() < bar->geometry().top());
        QTest::keyClicks(bar->field(), "quit");
        const auto selection = [&] {
            return std::pair(box->editor().selectionStart(), box->editor().selectionEnd());
        };
        QCOMPARE(selection(), std::pair(qsizetype(4), qsizetype(8)));
        QCOMPARE(box->editor().caretPosition(), 8);
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(selection(), std::pair(qsizetype(14), qsizetype(18)));
        QTest::keyClick(bar->field(), Qt::Key_F3);
        QCOMPARE(selection(), std::pair(qsizetype(26), qsizetype(30)));
        QTest::keyClick(bar->field(), Qt::Key_F3);
        QCOMPARE(selection(), std::pair(qsizetype(4), qsizetype(8)));
        QCOMPARE(bar->status(), QString("Wrapped around"));
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(selection(), std::pair(qsizetype(26), qsizetype(30)));

        bar->matchCaseBox()->setChecked(true);  // "quit" in that case: the second line only
        QCOMPARE(selection(), std::pair(qsizetype(14), qsizetype(18)));
        QTest::keyClicks(bar->field(), "x");
        QCOMPARE(bar->status(), QString("Not found"));
        QCOMPARE(selection(), std::pair(qsizetype(14), qsizetype(14)));  // nothing highlighted

        QTest::keyClick(bar->field(), Qt::Key_Escape);
        QVERIFY(!bar->isVisible());
        QCOMPARE(QApplication::focusWidget(), box.get());
        QCOMPARE(box->editor().caretPosition(), 14);
        for (int i = 0; i < 4; ++i) QTest::keyClick(box.get(), Qt::Key_Right, Qt::ShiftModifier);
        QCOMPARE(box->editor().selectedText(), QString("quit"));
        QTest::keyClick(box.get(), Qt::Key_Backspace);  // the needle "quitx" is nowhere: F3 keeps
        const QString text = box->model().text();
        QTest::keyClick(box.get(), Qt::Key_F3);
        QCOMPARE(box->model().text(), text);

        QTest::keyClick(box.get(), Qt::Key_F, Qt::ControlModifier);  // the last needle, selected
        QCOMPARE(bar->field()->selectedText(), QString("quitx"));
        bar->matchCaseBox()->setChecked(false);
        bar->field()->setText("\r\nquit");  // across a line break, the second line's gone
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(box->editor().selectedText(), QString("\r\nQuIt"));
    }

    // What arrives during a long search is not searched by it; but the miss is not kept, so the
    // next search finds it there.
    void arrivalDuringALongSearch() {
        make();
        const auto received = std::make_shared<QByteArray>(48 << 20, 'w');
        arriveFrom(received);
        box->editor().setSelStart(0);
        box->editor().setSearchTurn(0);  // a slice a turn, however fast this machine
        QSignalSpy ended(&box->editor(), &TranscriptEditor::findEnded);
        box->editor().find("needle", false, true);
        QVERIFY(box->editor().finding());  // more than one slice
        received->append("\r\nneedle");
        arriveFrom(received);
        QVERIFY(ended.wait(10000));
        box->editor().findAgain(true);
        QVERIFY(ended.count() == 2 || ended.wait(10000));
        QVERIFY(ended.last().at(0).value<TranscriptEditor::FindResult>().found);
        QCOMPARE(box->editor().selectedText(), QString("needle"));
    }

    // Where arrivals leave the caret, the selection and the first row: at the end, in view,
    // unless the user holds, the find bar is open, or a button is held down in the box.
    void following_data() {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("finding");
        QTest::addColumn<bool>("pressed");
        // clang-format off
        QTest::newRow("following")          << false << false << false;
        QTest::newRow("held")               << true  << false << false;
        QTest::newRow("find bar open")      << false << true  << false;
        QTest::newRow("button down")        << false << false << true;
        QTest::newRow("held, finding")      << true  << true  << false;
        QTest::newRow("finding, button")    << false << true  << true;
        // clang-format on
    }
    void following() {
        QFETCH(bool, held);
        QFETCH(bool, finding);
        QFETCH(bool, pressed);
        make();
        const auto received = std::make_shared<QByteArray>();
        arriveFollowing(received, lines(100));
        box->layout().scrollRows(-1000);
        box->editor().select(16, 24);  // "line 2\r\nl" less its end: across a break
        if (pressed) {
            const QPoint at = box->layout().caretRect(8).center();
            QTest::mousePress(box->viewport(), Qt::LeftButton, {}, at);
        }
        if (finding) box->openFind();
        if (held) box->setFollowing(false);
        const View before = view();
        QCOMPARE(box->following(), !held && !finding && !pressed);
        for (int i = 0; i < 40; ++i) arriveFollowing(received, "more\r\n");
        if (box->following()) {
            QCOMPARE(view().caret, box->model().length());
            QVERIFY(!box->editor().hasSelection());
            QVERIFY(box->layout().caretRect(box->model().length()).isValid());  // in view
        } else {
            QCOMPARE(view(), before);
        }
        if (pressed) QTest::mouseRelease(box->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    }

    // A press whose release goes elsewhere (the right button's menu takes it, a dialog) does not
    // leave following paused.
    void lostReleaseDoesNotPause() {
        make();
        const auto received = std::make_shared<QByteArray>();
        arriveFollowing(received, lines(5));
        QTest::mousePress(box->viewport(), Qt::RightButton, {}, QPoint(5, 5));
        QVERIFY(box->following());
        QTest::mousePress(box->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(!box->following());
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitFor([&] { return !box->hasFocus(); }));
        QVERIFY(box->following());
    }

    // The user's hold: Scroll Lock, the menu item and the bar's Follow; a selection kept across
    // arrivals is copied whole; following on again puts the caret at the end, in view. Closing the
    // find bar lets the next arrival move the caret.
    void holdTheView() {
        make();
        const auto received = std::make_shared<QByteArray>();
        arriveFollowing(received, lines(50));
        QTest::keyClick(box.get(), Qt::Key_ScrollLock);
        QVERIFY(box->held());
        QVERIFY(!box->holdBar()->isHidden());
        QVERIFY(box->viewport()->geometry().bottom() < box->holdBar()->geometry().top());
        box->editor().select(box->model().lineStart(3), box->model().lineStart(5));
        for (int i = 0; i < 40; ++i) arriveFollowing(received, "more\r\n");
        QCOMPARE(box->holdBar()->text(), QString("Holding: 40 new lines below"));
        box->editor().copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("line 3\r\nline 4\r\n"));
        std::unique_ptr<QMenu> menu(box->createContextMenu());
        QAction* follow = nullptr;
        for (QAction* a : menu->actions())
            if (a->text() == "&Follow New Data") follow = a;
        QVERIFY(follow && follow->isCheckable() && !follow->isChecked());
        follow->trigger();
        QVERIFY(!box->held());
        QVERIFY(box->holdBar()->isHidden());
        QCOMPARE(box->editor().caretPosition(), box->model().length());
        QVERIFY(box->layout().caretRect(box->model().length()).isValid());

        QTest::keyClick(box.get(), Qt::Key_ScrollLock);  // off again by the bar's button
        arriveFollowing(received, "one\r\n");
        QCOMPARE(box->holdBar()->text(), QString("Holding: 1 new line below"));
        QTest::mouseClick(box->holdBar()->button(), Qt::LeftButton);
        QVERIFY(!box->held());
        QCOMPARE(box->editor().caretPosition(), box->model().length());

        box->editor().setSelStart(0);
        box->openFind();
        arriveFollowing(received, "two\r\n");
        QCOMPARE(box->editor().caretPosition(), 0);
        box->closeFind();
        QCOMPARE(box->editor().caretPosition(), 0);  // until the next arrival
        arriveFollowing(received, "three\r\n");
        QCOMPARE(box->editor().caretPosition(), box->model().length());
    }

    // The find bar says nothing of the last search when it is opened again.
    void findStatusIsFresh() {
        make("alpha beta");
        box->openFind();
        QTest::keyClicks(box->findBar()->field(), "zz");
        QCOMPARE(box->findBar()->status(), QString("Not found"));
        box->closeFind();
        box->openFind();
        QCOMPARE(box->findBar()->status(), QString());
        QCOMPARE(box->editor().selectedText(), QString());  // and nothing of "z" highlighted
    }

    // The find bar for assistive technology: a child of the box with its field and its status.
    void findBarIsAccessible() {
        make("abc");
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box.get());
        QCOMPARE(a->childCount(), 0);
        box->openFind();
        QCOMPARE(a->childCount(), 1);
        QAccessibleInterface* bar = a->child(0);
        QCOMPARE(bar->object(), box->findBar());
        QCOMPARE(a->indexOfChild(bar), 0);
        announcer->setListener(record);
        QTest::keyClicks(box->findBar()->field(), "zz");
        QCOMPARE(box->findBar()->status(), QString("Not found"));
    }

    // What Save As writes is the box's text byte for byte as UTF-8 (CR LF, lone CR, NUL, controls,
    // pairs, the user's edits), or the selection; as it was when the save began, whatever comes
    // in meanwhile.
    void saveIsExact() {
        make();
        const QString received = u"220 caf\u00e9 \U0001F600\r\nlone\rcr\nNUL:"_qs + nul() +
                                 "\x1b[0m\r\n" + QString(9 << 20, u'w') + "\r\nend";
        const auto buffer = std::make_shared<QByteArray>(received.toUtf8());
        arriveFrom(buffer);
        box->editor().replace(4, 4, u"th\u00e9");  // an edit over the received text
        const QString shown = box->model().text();
        QTemporaryDir dir;
        const QString path = dir.filePath("transcript.txt");
        QSignalSpy ended(box.get(), &TranscriptBox::saveEnded);
        QVERIFY(box->saveTo(path, false));
        QVERIFY(!box->saveTo(dir.filePath("second.txt"), false));  // one at a time
        buffer->append("\r\nmore");                                // an arrival during the save
        arriveFrom(buffer);
        QVERIFY(ended.wait(20000));
        QCOMPARE(ended.first().at(0).toBool(), true);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll() == shown.toUtf8());  // QCOMPARE would print megabytes

        box->editor().select(1, 12);
        QVERIFY(box->saveTo(dir.filePath("selection.txt"), true));
        QVERIFY(ended.wait(5000));
        QFile selection(dir.filePath("selection.txt"));
        QVERIFY(selection.open(QIODevice::ReadOnly));
        QCOMPARE(selection.readAll(), box->editor().selectedText().toUtf8());
    }

    // A save that cannot be made says so, naming the file and why, and writes nothing; a
    // cancelled one leaves no file, and an older file of that name as it was.
    void saveFailsOrCancels() {
        make(QString(64 << 20, u'x'));
        QTemporaryDir dir;
        QSignalSpy ended(box.get(), &TranscriptBox::saveEnded);
        // A folder that is a file: no one may write there, the superuser neither.
        QFile notAFolder(dir.filePath("plain"));
        QVERIFY(notAFolder.open(QIODevice::WriteOnly));
        notAFolder.close();
        const QString refused = dir.filePath("plain/t.txt");
        QVERIFY(box->saveTo(refused, false));
        QVERIFY(ended.wait(5000));
        QCOMPARE(ended.last().at(0).toBool(), false);
        QVERIFY(!ended.last().at(1).toString().isEmpty());
        auto* message = box->window()->findChild<QMessageBox*>();
        QVERIFY(message);
        QVERIFY(message->text().contains(QDir::toNativeSeparators(refused)));
        message->close();

        const QString path = dir.filePath("old.txt");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly) && old.write("old") == 3);
        old.close();
        TranscriptSaver* saver = box->saveTo(path, false);
        QVERIFY(saver);
        saver->setTurnLimit(0);  // a slice a turn, as on a slow disk, however fast this one is
        QSignalSpy going(saver, &TranscriptSaver::progressed);
        QVERIFY(going.wait(5000));  // part of it written
        saver->cancel();
        QVERIFY(box->saveTo(dir.filePath("next.txt"), false));  // the way is free again
        QVERIFY(ended.wait(5000));
        QVERIFY(QFile::remove(dir.filePath("next.txt")));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), (QStringList{"old.txt", "plain"}));
    }

    // Tab and Shift+Tab leave the box and never type.
    void tabLeavesTheBox() {
        QWidget window;
        auto* first = new TranscriptBox(&window);
        auto* next = new QLineEdit(&window);
        first->setGeometry(0, 0, 200, 100);
        next->setGeometry(0, 110, 200, 20);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        first->setFocus();
        QTest::keyClick(first, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
        QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), first);
        QCOMPARE(first->model().text(), QString());
    }

    void setSelStartSnaps_data() {
        QTest::addColumn<qsizetype>("position");
        QTest::addColumn<qsizetype>("caret");
        // clang-format off
        QTest::newRow("between CR and LF: after the break") << qsizetype(3) << qsizetype(4);
        QTest::newRow("inside a surrogate pair") << qsizetype(7) << qsizetype(8);
        QTest::newRow("past the end") << qsizetype(100) << qsizetype(8);
        QTest::newRow("before the start") << qsizetype(-5) << qsizetype(0);
        // clang-format on
    }

    void setSelStartSnaps() {
        make(u"ab\r\ncd\U0001F600"_qs);
        box->editor().select(0, 2);
        QFETCH(qsizetype, position);
        box->editor().setSelStart(position);
        QTEST(box->editor().caretPosition(), "caret");
        QVERIFY(!box->editor().hasSelection());
    }

    // The caret following the end keeps the last row in view, whatever came in.
    void followsTheEnd_data() {
        QTest::addColumn<QString>("chunk");
        QTest::newRow("short lines") << lines(7);
        QTest::newRow("bare line feeds") << QString(50, u'\n');
        QTest::newRow("one long line") << QString(3 * kPiece + 17, u'w');
        QTest::newRow("long words") << QString("lorem ipsum ").repeated(900);
    }

    void followsTheEnd() {
        QFETCH(QString, chunk);
        make();
        QString text;
        for (int i = 0; i < 12; ++i) {
            text += chunk + QString::number(i);
            arrive(text);
            const QRect caret = box->layout().caretRect(box->editor().caretPosition());
            QVERIFY2(!caret.isEmpty() && viewRect().contains(caret),
                     qPrintable(QString::number(i)));
            QVERIFY(box->layout().visibleRows().last().endsWith(QString::number(i)));
        }
        // The last row sits at the bottom: no room for another row below it.
        const QRect caret = box->layout().caretRect(box->editor().caretPosition());
        QVERIFY(viewRect().bottom() - caret.bottom() < 2 * caret.height());
    }

    // A new width or font keeps the text of the first row on screen in that row.
    void resizeKeepsTheFirstRow() {
        make(QString("lorem ipsum dolor sit amet ").repeated(300));
        box->editor().setSelStart(0);
        box->layout().scrollRows(20);
        const qsizetype first = box->layout().firstVisiblePosition();
        QVERIFY(first > 0);
        const auto showsFirst = [&] {
            const qsizetype top = box->layout().firstVisiblePosition();
            return top <= first && first < top + box->layout().visibleRows().first().size();
        };
        box->resize(300, 187);
        QVERIFY(showsFirst());
        box->resize(600, 187);
        QVERIFY(showsFirst());
        QFont bigger = box->font();
        bigger.setPointSizeF(bigger.pointSizeF() * 1.5);
        box->setFont(bigger);
        QVERIFY(showsFirst());
    }

    void wheelScrollsThreeRowsANotch() {
        make(lines(100));
        box->editor().setSelStart(0);
        QCOMPARE(box->layout().firstVisiblePosition(), 0);
        const QPoint middle = box->viewport()->rect().center();
        const auto turn = [&](QPoint angle, QPoint pixels = {}) {
            QWheelEvent wheel(middle, box->viewport()->mapToGlobal(middle), pixels, angle,
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(box->viewport(), &wheel);
        };
        turn(QPoint(0, -120));
        QCOMPARE(box->layout().firstVisiblePosition(), box->model().lineStart(3));
        turn(QPoint(0, -60));
        turn(QPoint(0, -60));
        QCOMPARE(box->layout().firstVisiblePosition(), box->model().lineStart(6));
        turn(QPoint(0, 240));
        QCOMPARE(box->layout().firstVisiblePosition(), 0);
        const int row = qRound(QFontMetricsF(box->font()).lineSpacing());
        turn(QPoint(0, -120), QPoint(0, -2 * row));
        QCOMPARE(box->layout().firstVisiblePosition(), box->model().lineStart(2));
        for (int i = 0; i < 100; ++i) turn(QPoint(0, -120));
        QCOMPARE(box->layout().visibleRows().last(),
                 QString());  // stops with the last row at the bottom
        QVERIFY(box->layout().visibleRows().size() > 5);
    }

    void inputMethod() {
        make("ab" + nul() + "c");
        box->editor().setSelStart(2);
        QSignalSpy changes(&box->editor(), &TranscriptEditor::changed);
        QInputMethodEvent preedit("xy", {});
        QApplication::sendEvent(box.get(), &preedit);
        QCOMPARE(box->model().text(), "ab" + nul() + "c");  // composing is not yet text
        QCOMPARE(changes.count(), 0);
        QInputMethodEvent commit;
        commit.setCommitString(u"\u00e9"_qs);
        QApplication::sendEvent(box.get(), &commit);
        QCOMPARE(box->model().text(), u"ab\u00e9"_qs + nul() + "c");
        QCOMPARE(changes.count(), 1);

        QCOMPARE(box->inputMethodQuery(Qt::ImSurroundingText).toString(), u"ab\u00e9\u2400c"_qs);
        QCOMPARE(box->inputMethodQuery(Qt::ImCursorPosition).toInt(), 3);
        QCOMPARE(box->inputMethodQuery(Qt::ImCursorRectangle).toRect(),
                 box->layout()
                     .caretRect(box->editor().caretPosition())
                     .translated(box->viewport()->pos()));
        QVERIFY(box->inputMethodQuery(Qt::ImEnabled).toBool());

        // On a long line, the surrounding text is the caret's piece.
        box->editor().setText(QString(3 * kPiece, u'q'));
        box->editor().setSelStart(2 * kPiece + 10);
        QCOMPARE(box->inputMethodQuery(Qt::ImCursorPosition).toInt(), 10);
        QCOMPARE(box->inputMethodQuery(Qt::ImSurroundingText).toString().size(), kPiece);
    }

    void accessibleText() {
        make("ab" + nul() + "c\r\nsecond line");
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(box.get());
        QVERIFY(a);
        QCOMPARE(a->role(), QAccessible::EditableText);
        QVERIFY(a->state().multiLine);
        QVERIFY(a->state().editable);
        QVERIFY(a->state().focusable);
        QCOMPARE(a->childCount(), 0);
        QVERIFY(a->editableTextInterface());
        QAccessibleTextInterface* t = a->textInterface();
        QVERIFY(t);
        QCOMPARE(t->characterCount(), 17);
        QCOMPARE(t->text(0, 17), u"ab\u2400c\r\nsecond line"_qs);
        QCOMPARE(t->text(1, 4), u"b\u2400c"_qs);
        QCOMPARE(t->text(13, -1), QString("line"));

        box->editor().setSelStart(8);
        QCOMPARE(t->cursorPosition(), 8);
        t->setCursorPosition(3);
        QCOMPARE(box->editor().caretPosition(), 3);
        t->setSelection(0, 6, 12);
        QCOMPARE(box->editor().selectedText(), QString("second"));
        QCOMPARE(t->selectionCount(), 1);
        int start = 0;
        int end = 0;
        t->selection(0, &start, &end);
        QCOMPARE(std::pair(start, end), std::pair(6, 12));
        t->removeSelection(0);
        QCOMPARE(t->selectionCount(), 0);

        QCOMPARE(t->textAtOffset(8, QAccessible::WordBoundary, &start, &end), QString("second"));
        QCOMPARE(std::pair(start, end), std::pair(6, 12));
        QCOMPARE(t->textAtOffset(2, QAccessible::CharBoundary, &start, &end), u"\u2400"_qs);
        QCOMPARE(t->textAtOffset(8, QAccessible::LineBoundary, &start, &end),
                 QString("second line"));
        QCOMPARE(std::pair(start, end), std::pair(6, 17));
        QCOMPARE(t->textBeforeOffset(8, QAccessible::LineBoundary, &start, &end).left(4),
                 u"ab\u2400c"_qs);
        QCOMPARE(start, 0);

        const QRect r = t->characterRect(6);
        QVERIFY(!r.isEmpty());
        QCOMPARE(t->offsetAtPoint(r.topLeft() + QPoint(1, r.height() / 2)), 6);
        QCOMPARE(t->offsetAtPoint(box->viewport()->mapToGlobal(QPoint(-50, -50))), -1);

        a->editableTextInterface()->replaceText(0, 2, "AB");
        QCOMPARE(box->model().text().left(3), "AB" + nul());
    }

    // Boundary queries on a long line look at the pieces around the offset, never the whole.
    void accessibleQueriesAreBounded() {
        make(QString("word ").repeated(int(4 * kPiece / 5)) + "\r\nlast");
        QAccessibleTextInterface* t =
            QAccessible::queryAccessibleInterface(box.get())->textInterface();
        int start = 0;
        int end = 0;
        const QString line =
            t->textAtOffset(int(2 * kPiece), QAccessible::LineBoundary, &start, &end);
        QVERIFY(line.size() <= 3 * kPiece);
        QVERIFY(start <= 2 * kPiece && end > 2 * kPiece);
        QCOMPARE(line, box->model().text().mid(start, end - start));
        QCOMPARE(t->textAtOffset(int(2 * kPiece + 1), QAccessible::WordBoundary, &start, &end),
                 QString("word"));
        box->editor().setSelStart(box->model().length());
        QCOMPARE(t->characterRect(1), QRect());  // not on screen: the end is
    }

    void accessibleEvents() {
        make();
        announcer->setListener(record);
        events.clear();
        arrive("ab" + nul());
        arrive("ab" + nul() + "c\r\n");
        QCOMPARE(eventsOf(QAccessible::TextInserted),
                 (QList<QString>{u"0:ab\u2400"_qs, "3:c\r\n"}));
        QCOMPARE(eventsOf(QAccessible::TextCaretMoved).last(), QString("6"));

        events.clear();
        QTest::keyClick(box.get(), Qt::Key_Backspace);  // the CR LF
        QCOMPARE(eventsOf(QAccessible::TextRemoved), QList<QString>{"4:\r\n"});

        events.clear();
        box->editor().setText("new");  // a replace, the old text being small
        QCOMPARE(eventsOf(QAccessible::TextUpdated), QList<QString>{u"0:ab\u2400c>new"_qs});

        events.clear();
        box->editor().select(0, 2);
        QCOMPARE(eventsOf(QAccessible::TextSelectionChanged), QList<QString>{"0-2"});
    }

    // From the socket's buffer: its growth is inserts; the next connection's buffer replaces.
    void accessibleEventsFromTheSocket() {
        make();
        announcer->setListener(record);
        auto received = std::make_shared<QByteArray>();
        for (const char* part : {"ab", "cd\r"}) {
            received->append(part);
            arriveFrom(received);
        }
        received = std::make_shared<QByteArray>("new");
        arriveFrom(received);
        QCOMPARE(eventsOf(QAccessible::TextInserted), (QList<QString>{"0:ab", "2:cd\r"}));
        QCOMPARE(eventsOf(QAccessible::TextUpdated), QList<QString>{"0:abcd\r>new"});
        QVERIFY(eventsOf(QAccessible::TextRemoved).isEmpty());
    }

    // Past the window's size, what leaves it goes as removed at 0 before the insert.
    void accessibleWindowSlides() {
        make();
        announcer->setListener(record);
        announcer->setWindow(10);
        arrive("01234567");
        events.clear();
        arrive("0123456789ABCDE");
        QCOMPARE(eventsOf(QAccessible::TextRemoved), QList<QString>{"0:01234"});
        QCOMPARE(eventsOf(QAccessible::TextInserted), QList<QString>{"3:89ABCDE"});
        QAccessibleTextInterface* t =
            QAccessible::queryAccessibleInterface(box.get())->textInterface();
        QCOMPARE(t->characterCount(), 10);
        QCOMPARE(t->text(0, 10), QString("56789ABCDE"));
        QCOMPARE(t->cursorPosition(), 10);
        t->setCursorPosition(0);
        QCOMPARE(box->editor().caretPosition(), 5);
    }

    // Removing more than an event may carry says only that the text changed.
    void accessibleHugeRemoval() {
        make(QString(kAccessibleTextLimit + 1, u'z'));
        announcer->setListener(record);
        events.clear();
        box->editor().selectAll();
        QTest::keyClick(box.get(), Qt::Key_Delete);
        QCOMPARE(box->model().text(), QString());
        QVERIFY(eventsOf(QAccessible::TextRemoved).isEmpty());
        QCOMPARE(eventsOf(QAccessible::VisibleDataChanged).size(), 1);
    }

    // Nor does a replace by more than an event may carry (the whole transcript, as the first
    // arrival after an edit writes it) go out in an event.
    void accessibleHugeReplace() {
        make("abc");
        announcer->setListener(record);
        events.clear();
        box->editor().setText("x" + QString(kAccessibleTextLimit, u'z'));
        QVERIFY(eventsOf(QAccessible::TextUpdated).isEmpty());
        QVERIFY(eventsOf(QAccessible::TextInserted).isEmpty());
        QCOMPARE(eventsOf(QAccessible::VisibleDataChanged).size(), 1);
    }

    // A byte that is no character shows as a box naming it, in the room of one character that
    // shows no ink of its own: the same room with a real U+FFFD there draws otherwise; a box at a
    // row's end wraps as a letter does, inside the viewport.
    void byteShowsAsABoxedLabel() {
        const auto roomImage = [&](qsizetype position) {
            return box->viewport()->grab(box->layout().characterRect(position)).toImage();
        };
        make();
        arriveFrom(
            std::make_shared<QByteArray>("ab\xE9"
                                         "cd"));
        box->editor().setSelStart(0);
        QCOMPARE(box->layout().visibleRows(), QStringList{QString("ab") + kByteBox + "cd"});
        QVERIFY(box->layout().characterRect(2).width() >= box->layout().characterRect(0).width());
        const QImage byte = roomImage(2);
        make();
        arriveFrom(
            std::make_shared<QByteArray>("ab\xEF\xBF\xBD"
                                         "cd"));  // a real U+FFFD
        box->editor().setSelStart(0);
        QCOMPARE(box->layout().visibleRows(), QStringList{QString("ab") + kByteBox + "cd"});
        QVERIFY(roomImage(2) != byte);
        // Boxes past the width go on the next row, all of them on screen.
        make();
        arriveFrom(std::make_shared<QByteArray>(QByteArray(300, '\xFF')));
        box->editor().setSelStart(0);
        QVERIFY(box->layout().visibleRows().size() > 1);
        for (qsizetype i = 0; i < 300; i += 7)
            QVERIFY(box->viewport()->rect().contains(box->layout().characterRect(i)));
    }

    // The menu's Encoding reads what arrived anew at once: the caret, the selection and the
    // first row on screen stay at the same bytes, and what comes next is read the same way.
    void encodingRereadsWhatArrived() {
        make();
        const auto received =
            std::make_shared<QByteArray>(lines(200).toUtf8() + "caf\xC3\xA9 cr\xE8me\r\n");
        arriveFrom(received);
        QCOMPARE(box->model().text().right(12),
                 QString::fromUtf16(u"caf\u00e9 cr") + rawByte(0xE8) + "me\r\n");
        const qsizetype e = box->model().length() - 9;  // the é
        box->editor().select(e, e + 1);
        QSignalSpy chosen(box.get(), &TranscriptBox::encodingChanged);
        std::unique_ptr<QMenu> menu(box->createContextMenu());
        QMenu* encodings = nullptr;
        for (QAction* action : menu->actions())
            if (action->menu() && action->text() == "&Encoding") encodings = action->menu();
        QVERIFY(encodings);
        QStringList items;
        for (QAction* action : encodings->actions()) items << action->text();
        QCOMPARE(items,
                 (QStringList{"&UTF-8", "&Latin-1 (ISO 8859-1)", "&Windows-1252", "&DOS (CP437)"}));
        QVERIFY(encodings->actions().at(0)->isChecked());
        encodings->actions().at(1)->trigger();
        QCOMPARE(chosen.count(), 1);
        QCOMPARE(box->model().text().right(13),
                 QString::fromUtf16(u"caf\u00c3\u00a9 cr\u00e8me\r\n"));
        // é was one character; its two bytes are now two, both selected.
        QCOMPARE(box->editor().selectedText(), QString::fromUtf16(u"\u00c3\u00a9"));
        received->append("\xE9t\xE9\r\n");
        arriveFrom(received);
        QVERIFY(box->model().text().endsWith(u"\u00e9t\u00e9\r\n"));
        box->setEncoding(utf8());
        QVERIFY(
            box->model().text().endsWith(QString(rawByte(0xE9)) + "t" + rawByte(0xE9) + "\r\n"));
        QCOMPARE(chosen.count(), 2);
    }

    // A line's time is that of the read its first byte came in, also when the line began at
    // the end of a read or its break spans two; a line that begins with what the user typed, and
    // a text that is not the socket's, have none.
    void arrivalTimeOfEachLine() {
        make();
        auto received = std::make_shared<QByteArray>();
        auto times = std::make_shared<ArrivalTimes>();
        const auto read = [&](qint64 at, const QByteArray& bytes) {
            times->add(received->size(), at);
            received->append(bytes);
            box->setArrivalTimes(received, times);
            arriveFrom(received);
        };
        read(100, "one\r\ntw");
        read(200, "o\r");
        read(300, "\n\r\nthr\xC3");
        read(400, "\xA9" "e\nfo");
        read(400, "ur");  // the same millisecond: no mark of its own
        QCOMPARE(times->count(), 4);
        const TranscriptModel& model = box->model();
        const auto timesNow = [&] {
            QList<qint64> found;
            for (qsizetype line = 0; line < model.lineCount(); ++line)
                found << box->arrivalColumn().timeOf(model, model.lineStart(line));
            return found;
        };
        QCOMPARE(timesNow(), (QList<qint64>{100, 100, 300, 300, 400}));
        box->editor().setSelStart(model.lineStart(3));
        box->editor().insert(QStringLiteral("typed "));
        box->editor().setSelStart(model.length());
        box->editor().insert(QStringLiteral("\r\nmine"));
        QCOMPARE(timesNow(), (QList<qint64>{100, 100, 300, -1, 400, -1}));
        box->editor().setText(QStringLiteral("from elsewhere\n"));
        QCOMPARE(timesNow(), (QList<qint64>{-1, -1}));
        QCOMPARE(ArrivalColumn::label(
                     QDateTime(QDate(2026, 12, 13), QTime(14, 5, 9, 231)).toMSecsSinceEpoch()),
                 QString("14:05:09.231"));
    }

    // "Show Arrival Times" makes room at the left and draws the times there; the text, its rows,
    // what a click finds and what is copied stay as they were.
    void arrivalTimesColumn() {
        make();
        auto received = std::make_shared<QByteArray>(lines(3).toUtf8());
        auto times = std::make_shared<ArrivalTimes>();
        times->add(0, QDateTime(QDate(2026, 12, 13), QTime(14, 5, 9, 231)).toMSecsSinceEpoch());
        box->setArrivalTimes(received, times);
        arriveFrom(received);
        const QStringList rows = box->layout().visibleRows();
        const QRect before = box->layout().characterRect(8);  // "l" of line 1
        const auto column = [&] {
            return box->viewport()->grab(QRect(0, 0, 60, 20)).toImage();  // two rows
        };
        const QImage empty = column();
        std::unique_ptr<QMenu> menu(box->createContextMenu());
        QAction* item = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "Show Arrival Ti&mes") item = action;
        QVERIFY(item && item->isCheckable() && !item->isChecked());
        item->trigger();
        QVERIFY(box->arrivalColumn().shown());
        const QRect after = box->layout().characterRect(8);
        const int width = box->arrivalColumn().width(box->font(), box->viewport());
        QVERIFY(width > 40);
        QCOMPARE(after.left(), before.left() + width);
        QCOMPARE(box->layout().visibleRows(), rows);
        QCOMPARE(box->layout().positionAt(after.center(), -1), 8);
        QVERIFY(column() != empty);
        box->editor().selectAll();
        box->editor().copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), lines(3));
        box->editor().setSelStart(box->model().length());
        box->showArrivalTimes(false);
        QCOMPARE(box->layout().characterRect(8), before);
        QCOMPARE(column(), empty);
    }

    // Copy puts U+FFFD for a byte that is no character (text has no other way); the accessible
    // text says the same.
    void copyOfAByteIsAReplacement() {
        make();
        arriveFrom(
            std::make_shared<QByteArray>("a\xFF"
                                         "b"));
        box->editor().selectAll();
        box->editor().copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf16(u"a\ufffdb"));
        QAccessibleTextInterface* text =
            QAccessible::queryAccessibleInterface(box.get())->textInterface();
        QCOMPARE(text->characterCount(), 3);
        QCOMPARE(text->text(0, 3), QString::fromUtf16(u"a\ufffdb"));
    }

    // Save As writes every byte as it came, in any encoding; what the user typed goes in the
    // encoding chosen, and what that cannot hold as UTF-8, which the save tells. Save Selection
    // As writes the bytes under the selection.
    void saveWritesTheBytes_data() {
        QTest::addColumn<QString>("encoding");
        for (const Encoding* encoding : encodings())
            QTest::newRow(qPrintable(encoding->id())) << encoding->id();
    }
    void saveWritesTheBytes() {
        QFETCH(QString, encoding);
        const Encoding& chosen = *encodingById(encoding);
        make();
        QByteArray every;
        for (int b = 0; b < 256; ++b) every.append(char(b));
        const auto received = std::make_shared<QByteArray>("\xEF\xBB\xBF" + every + every);
        arriveFrom(received);
        box->setEncoding(chosen);
        QTemporaryDir dir;
        const auto save = [&](const QString& name, bool selection, QString* note = nullptr) {
            QSignalSpy ended(box.get(), &TranscriptBox::saveEnded);
            if (!box->saveTo(dir.filePath(name), selection) || !ended.wait(10000))
                return QByteArray("no save");
            if (note) *note = ended.first().at(1).toString();
            QFile file(dir.filePath(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("no file");
        };
        QCOMPARE(save("all.bin", false), *received);
        // From a place in the second block to the end.
        box->editor().select(box->model().length() - 100, box->model().length());
        const QByteArray tail = save("selection.bin", true);
        QVERIFY(tail.size() >= 100);
        QVERIFY(received->endsWith(tail));

        box->editor().replace(0, 0, u"\u00e9\u20ac");  // typed at the start
        QByteArray typed, euro;
        chosen.encode(u"\u00e9", typed);
        const bool holdsEuro = chosen.encode(u"\u20ac", euro) < 0;
        typed += holdsEuro ? euro : QByteArray("\xE2\x82\xAC");
        QString note;
        QCOMPARE(save("edited.bin", false, &note), typed + *received);
        QCOMPARE(note.isEmpty(), holdsEuro);
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* message = qobject_cast<QMessageBox*>(top)) message->close();
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setFont(font());
    TranscriptBoxTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_transcriptbox.moc"
