// Form1: the controls, their places, keyboard order and initial states, and the boxes' behaviour.
#include <QAbstractItemView>
#include <QAccessible>
#include <QImageReader>
#include <QMenu>
#include <QtTest>

#include "connection/Titles.h"
#include "encoding/Encoding.h"
#include "tests/fakes/FakeWinsock.h"
#include "tests/fakes/RecordingWindow.h"
#include "window/Form1.h"

using namespace tolvik;
using namespace tolvik::test;

Q_DECLARE_METATYPE(QRect)

class Form1Test : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeWinsock> sock;
    // The form is built on sock's pointer, so it is declared after sock and is destroyed first,
    // and cleanup also resets it before sock.
    std::unique_ptr<Form1> form;

    // Maps the names used in the data tables to the form's widgets. "Form1" gives the window
    // itself, so rows whose parent is the window can be compared by name. An unknown name gives
    // nullptr from QMap::value, which controls() catches with QVERIFY(w).
    QWidget* control(const QString& name) {
        if (name == "Form1") return form.get();
        const QMap<QString, QWidget*> all{
            {"Frame2", form->Frame2},           {"TxtQConnect", form->TxtQConnect},
            {"CmdQConnect", form->CmdQConnect}, {"Frame1", form->Frame1},
            {"TxtData", form->TxtData},         {"Frame3", form->Frame3},
            {"Combo1", form->Combo1},           {"Command1", form->Command1},
            {"CmdConnect", form->CmdConnect},   {"CmdDisconnect", form->CmdDisconnect},
            {"CmdExit", form->CmdExit},         {"Frame4", form->Frame4},
            {"Check1", form->Check1},           {"Check2", form->Check2},
            {"Check3", form->Check3},           {"Label1", form->Label1},
            {"Label2", form->Label2},           {"TxtIP", form->TxtIP},
            {"TxtPort", form->TxtPort}};
        return all.value(name);
    }

    // The control that holds the keyboard focus (a drop-down box's own line edit counts as it).
    QString focused() {
        // Walks up from the focus widget through its parents, so the line edit inside a HistoryBox
        // reports as the box. Frames, labels and the window are not in the list, so a walk that
        // reaches the top without a match gives "none".
        for (QWidget* w = QApplication::focusWidget(); w; w = w->parentWidget())
            for (const char* name :
                 {"TxtQConnect", "CmdQConnect", "TxtData", "Combo1", "Command1", "CmdConnect",
                  "CmdDisconnect", "CmdExit", "Check1", "Check2", "Check3", "TxtIP", "TxtPort"})
                if (control(name) == w) return name;
        return "none";
    }

    // Calls the connect handler directly, with no real socket behind it, to put the window into
    // its connected state: Frame3 and CmdDisconnect usable, CmdConnect not, as tabOrder and
    // disabledFrameBlocksTheCommandLine expect.
    void connectedConfiguration() { form->handlers().Winsock1_Connect(); }

private slots:
    void init() {
        sock = std::make_unique<FakeWinsock>();
        // Every test gets a fresh FakeWinsock and a fresh window on it, so recorded calls and
        // buffers start empty.
        form = std::make_unique<Form1>(sock.get());
        form->show();
        // The window must be active, not just shown, for focus, Tab and key clicks to reach its
        // controls.
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    void cleanup() {
        form.reset();
        sock.reset();
    }

    void window() {
        QCOMPARE(form->windowTitle(), Titles::Idle);
        // Fixed client size of 463 by 390, with equal minimum and maximum, so the geometry rows in
        // controls_data stay valid.
        QCOMPARE(form->size(), QSize(463, 390));
        QCOMPARE(form->minimumSize(), form->maximumSize());  // not resizable
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(flags & Qt::WindowMinimizeButtonHint);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(!form->windowIcon().isNull());
        // The incoming box holds the focus when the window first opens.
        QCOMPARE(focused(), QString("TxtData"));
    }

    // Each row is a control name, its class name, the name of its parent, its caption, its
    // geometry in the parent's coordinates, its own enabled state and its check state.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("rect");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<int>("checked");  // -1: not a check box
        // Defaults cover most rows: enabled, and -1 for anything that is not a check box.
        auto row = [](const char* name, const char* kind, const char* parent, const char* caption,
                      QRect rect, bool enabled = true, int checked = -1) {
            QTest::newRow(name) << name << kind << parent << caption << rect << enabled << checked;
        };
        // Frames are children of the window and their controls are children of the frames, so
        // inner rectangles such as {8, 16, 401, 21} are relative to the frame.
        row("Frame2", "QGroupBox", "Form1", "Connect (example: 192.168.0.1:21)", {8, 8, 449, 44});
        row("TxtQConnect", "tolvik::HistoryBox", "Frame2", "", {8, 16, 401, 21});
        row("CmdQConnect", "QPushButton", "Frame2", "", {416, 16, 25, 17});
        row("Frame1", "QGroupBox", "Form1", "Incoming Data:", {8, 56, 449, 209});
        row("TxtData", "tolvik::TranscriptBox", "Frame1", "", {8, 16, 433, 187});
        row("Frame3", "QGroupBox", "Form1", "Command Line", {8, 272, 449, 44}, false);
        row("Combo1", "tolvik::HistoryBox", "Frame3", "", {8, 16, 401, 21});
        row("Command1", "QPushButton", "Frame3", "", {416, 16, 25, 17});
        row("CmdConnect", "QPushButton", "Form1", "Connect", {8, 320, 81, 17});
        row("CmdDisconnect", "QPushButton", "Form1", "Disconnect", {88, 320, 81, 17}, false);
        row("CmdExit", "QPushButton", "Form1", "Exit", {168, 320, 49, 17});
        row("Frame4", "QGroupBox", "Form1", "Options:", {240, 320, 217, 65});
        row("Check1", "QCheckBox", "Frame4", "Save Command History", {8, 16, 145, 13}, true, 1);
        row("Check2", "QCheckBox", "Frame4", "Auto-Line Feedback", {8, 32, 145, 13}, true, 1);
        row("Check3", "QCheckBox", "Frame4", "Always Stay Connected", {8, 48, 145, 13}, true, 0);
        row("TxtIP", "QLineEdit", "Form1", "", {8, 360, 129, 19});
        row("TxtPort", "QLineEdit", "Form1", "", {144, 360, 65, 19});
    }

    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, caption);
        QFETCH(QString, parent);
        QFETCH(bool, enabled);
        QFETCH(int, checked);
        QWidget* w = control(name);
        QVERIFY(w);
        QTEST(QString(w->metaObject()->className()), "kind");
        QCOMPARE(w->parentWidget(), control(parent));
        QTEST(w->geometry(), "rect");
        // A control's own state; those inside the disabled Frame3 keep theirs on.
        QCOMPARE(!w->testAttribute(Qt::WA_ForceDisabled), enabled);
        if (auto* frame = qobject_cast<QGroupBox*>(w)) QCOMPARE(frame->title(), caption);
        if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            QCOMPARE(button->text(), caption);
            QVERIFY(!button->text().contains(u'&'));  // no access keys
        }
        if (auto* pushButton = qobject_cast<QPushButton*>(w)) {
            QVERIFY(!pushButton->isDefault() && !pushButton->autoDefault());
            // A button with an empty caption must carry an icon, and a captioned one must not, so
            // the picture buttons are exactly the two with empty captions.
            QCOMPARE(pushButton->icon().isNull(), !caption.isEmpty());
        }
        if (checked >= 0) QCOMPARE(qobject_cast<QCheckBox*>(w)->isChecked(), checked == 1);
        if (auto* box = qobject_cast<QComboBox*>(w)) {
            QCOMPARE(box->count(), 0);
            QCOMPARE(box->currentText(), QString());
        }
        if (auto* edit = qobject_cast<QLineEdit*>(w)) QCOMPARE(edit->text(), QString());
    }

    // Every caption shows whole in its control at the window's font.
    void captionsFit() {
        // Measured at the window's font, which main sets to Form1::applicationFont, as the program
        // does.
        const QFontMetrics fm(form->font());
        for (QCheckBox* c : {form->Check1, form->Check2, form->Check3}) {
            QStyleOptionButton option;
            option.initFrom(c);
            // A check box needs room for its indicator plus the gap before the label, then the
            // label text; for Check1 that sum must fit in 145 pixels.
            const int indicator =
                c->style()->pixelMetric(QStyle::PM_IndicatorWidth, &option, c) +
                c->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, c);
            QVERIFY2(indicator + fm.horizontalAdvance(c->text()) <= c->width(),
                     qPrintable(c->text()));
            // The text may be up to two pixels taller than the box's 13 pixels before this fails.
            QVERIFY2(fm.height() <= c->height() + 2, qPrintable(c->text()));
        }
        for (QPushButton* b : {form->CmdConnect, form->CmdDisconnect, form->CmdExit})
            QVERIFY2(fm.horizontalAdvance(b->text()) + 6 <= b->width(), qPrintable(b->text()));
        for (QGroupBox* g : {form->Frame1, form->Frame2, form->Frame3, form->Frame4})
            QVERIFY2(fm.horizontalAdvance(g->title()) + 16 <= g->width(), qPrintable(g->title()));
        // Labels size themselves to their captions, at their places, over their fields.
        QCOMPARE(form->Label1->pos(), QPoint(8, 344));
        QCOMPARE(form->Label2->pos(), QPoint(144, 344));
        // Labels are measured by their actual geometry after sizing, not by a fixed rectangle, but
        // must still lie left of each other and above their fields.
        QVERIFY(form->Label1->width() >= fm.horizontalAdvance(form->Label1->text()));
        QVERIFY(form->Label1->geometry().right() < form->Label2->x());
        QVERIFY(form->Label1->geometry().bottom() < form->TxtIP->y());
        QVERIFY(form->Label2->geometry().bottom() < form->TxtPort->y());
        QCOMPARE(form->Label1->focusPolicy(), Qt::NoFocus);
    }

    void accessibleNamesAndRoles_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<int>("role");
        QTest::newRow("Command1") << "Command1"
                                  << "Send command" << int(QAccessible::Button);
        QTest::newRow("CmdQConnect") << "CmdQConnect"
                                     << "Quick connect" << int(QAccessible::Button);
        QTest::newRow("TxtData") << "TxtData"
                                 << "Incoming data" << int(QAccessible::EditableText);
        QTest::newRow("TxtIP") << "TxtIP"
                               << "IP Address" << int(QAccessible::EditableText);
        QTest::newRow("TxtPort") << "TxtPort"
                                 << "Port" << int(QAccessible::EditableText);
        QTest::newRow("Combo1") << "Combo1"
                                << "Command line" << int(QAccessible::ComboBox);
        QTest::newRow("CmdConnect") << "CmdConnect"
                                    << "Connect" << int(QAccessible::Button);
        QTest::newRow("Check1") << "Check1"
                                << "Save Command History" << int(QAccessible::CheckBox);
    }

    // The name and role are read through the accessibility interface, as a screen reader would get
    // them. The buddy checks hold whatever the row, so each row repeats them.
    void accessibleNamesAndRoles() {
        QFETCH(QString, name);
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(control(name));
        QVERIFY(a);
        QTEST(a->text(QAccessible::Name), "accessible");
        QTEST(int(a->role()), "role");
        QCOMPARE(form->Label1->buddy(), form->TxtIP);
        QCOMPARE(form->Label2->buddy(), form->TxtPort);
    }

    void txtDataSettings() {
        TranscriptBox* box = form->TxtData;
        QCOMPARE(box->palette().color(QPalette::Base), QColor(Qt::white));
        QCOMPARE(box->palette().color(QPalette::Text), QColor(Qt::black));
        // Both scroll bars are off, so the box's own layout decides what shows.
        QCOMPARE(box->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(box->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(box->focusPolicy(), Qt::StrongFocus);
        QCOMPARE(box->model().text(), QString());
    }

    // Each order is a full cycle that ends where it began, to prove Tab wraps. Offline it skips
    // Combo1 and Command1, inside the disabled Frame3, and the disabled CmdDisconnect. Connected,
    // it skips CmdConnect instead and starts at Combo1.
    void tabOrder_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QStringList>("order");
        QTest::newRow("offline") << false
                                 << QStringList{"TxtData", "CmdQConnect", "TxtIP",      "TxtPort",
                                                "Check1",  "Check2",      "CmdConnect", "CmdExit",
                                                "Check3",  "TxtQConnect", "TxtData"};
        QTest::newRow("connected")
            << true
            << QStringList{"Combo1",  "TxtData",     "CmdQConnect", "Command1",      "TxtIP",
                           "TxtPort", "Check1",      "Check2",      "CmdDisconnect", "CmdExit",
                           "Check3",  "TxtQConnect", "Combo1"};
    }

    void tabOrder() {
        QFETCH(bool, connected);
        QFETCH(QStringList, order);
        if (connected) connectedConfiguration();
        // TabFocusReason makes the first focus arrive as Tab would deliver it.
        control(order.first())->setFocus(Qt::TabFocusReason);
        QCOMPARE(focused(), order.first());
        for (qsizetype i = 1; i < order.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focused(), order[i]);
        }
        // The walk back starts at the second last entry, since the last equals the first, and
        // Shift+Tab must retrace the same cycle in reverse down to the first.
        for (qsizetype i = order.size() - 2; i >= 0; --i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(focused(), order[i]);
        }
    }

    // Offline the click and the typing must do nothing. isEnabledTo(Frame3) ignores the frame's
    // own state, so it proves only the frame is what blocks Combo1.
    void disabledFrameBlocksTheCommandLine() {
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        form->Combo1->setFocus();
        QTest::keyClicks(form->Combo1, "abc");
        QCOMPARE(form->Combo1->currentText(), QString());
        QVERIFY(sock->calls.isEmpty());
        QVERIFY(form->Combo1->isEnabledTo(form->Frame3));  // usable again with the frame

        connectedConfiguration();
        form->Combo1->setFocus();
        QTest::keyClicks(form->Combo1, "abc");
        QCOMPARE(form->Combo1->currentText(), QString("abc"));
        QTest::mouseClick(form->Command1, Qt::LeftButton);
        // The line goes out once, with CR LF appended to what was typed.
        QCOMPARE(sock->calls, QStringList{"SendData(abc\r\n)"});
    }

    // No push button is default or auto-default, so Enter and Escape in a field or a check box
    // neither connect nor close the window.
    void enterOrEscapePressesNoButton() {
        form->TxtIP->setText("h");
        form->TxtPort->setText("1");
        for (QWidget* w : QList<QWidget*>{form->TxtIP, form->TxtPort, form->Check1}) {
            w->setFocus();
            QTest::keyClick(w, Qt::Key_Return);
            QTest::keyClick(w, Qt::Key_Enter);
            QTest::keyClick(w, Qt::Key_Escape);
        }
        QVERIFY(sock->calls.isEmpty());
        QCOMPARE(form->windowTitle(), Titles::Idle);
        QVERIFY(form->isVisible());
    }

    // addHistoryItem appends at the end without sorting or dropping duplicates. Its first call on
    // an empty list leaves the typed edit text in place.
    void historyBoxKeepsItsListToItself() {
        HistoryBox* box = form->TxtQConnect;
        box->setFocus();
        QTest::keyClicks(box, "typed");
        box->addHistoryItem("first");  // on an empty list: the edit text stays
        QCOMPARE(box->currentText(), QString("typed"));
        box->addHistoryItem("first");
        box->addHistoryItem("Alpha");
        QCOMPARE(box->count(), 3);  // duplicates kept, unsorted
        QCOMPARE(box->itemText(2), QString("Alpha"));

        box->setEditText("");
        QTest::keyClicks(box, "al");  // a prefix of a listed item is not completed
        QCOMPARE(box->currentText(), QString("al"));
        box->setEditText("ALPHA");
        QTest::keyClick(box, Qt::Key_Return);  // Enter neither inserts nor picks an item
        QCOMPARE(box->count(), 3);
        QCOMPARE(box->currentText(), QString("ALPHA"));
    }

    // Up and Down as in a shell, in both history boxes: a script of keys (U Up, D Down, a letter
    // typed, B Backspace) over the list one, two, three with "dra" being typed -> the line shown.
    void historyKeys_data() {
        // Traced for "UUxUD": Up Up shows "two", x makes it "twox", Up starts again from the
        // newest, "three", and Down, past the newest, returns the edited "twox". For "fUUDD" the
        // typed line becomes "draf", and the second Down comes back to it.
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("shown");
        // clang-format off
        QTest::newRow("Up: the newest")         << "U"        << "three";
        QTest::newRow("Up Up: older")           << "UU"       << "two";
        QTest::newRow("stops at the oldest")    << "UUUUU"    << "one";
        QTest::newRow("Down comes back")        << "UUD"      << "three";
        QTest::newRow("past the newest: typed") << "UD"       << "dra";
        QTest::newRow("Down from typed: stays") << "DD"       << "dra";
        QTest::newRow("down and up again")      << "UUDDU"    << "three";
        QTest::newRow("an edit starts over")    << "UUxU"     << "three";
        QTest::newRow("the edit is kept")       << "UUxUD"    << "twox";
        QTest::newRow("Backspace edits too")    << "UUBUD"    << "tw";
        QTest::newRow("typed, then Up, Down")   << "fUUDD"    << "draf";
        // clang-format on
    }
    void historyKeys() {
        QFETCH(QString, keys);
        // Connected, so Combo1 in Frame3 takes keys like TxtQConnect does.
        connectedConfiguration();
        for (HistoryBox* box : {form->TxtQConnect, form->Combo1}) {
            box->clear();
            for (const char* item : {"one", "two", "three"}) box->addHistoryItem(item);
            // After the items are added, the edit text is emptied, so the line typed next is the
            // only one the keys start from.
            box->setText({});
            box->setFocus();
            QTest::keyClicks(box, "dra");
            for (const QChar k : keys) {
                if (k == u'U')
                    QTest::keyClick(box, Qt::Key_Up);
                else if (k == u'D')
                    QTest::keyClick(box, Qt::Key_Down);
                else if (k == u'B')
                    QTest::keyClick(box, Qt::Key_Backspace);
                else
                    QTest::keyClicks(box, QString(k));
            }
            QTEST(box->text(), "shown");
            QCOMPARE(box->count(), 3);  // the list is as it was
            // After every script the caret sits at the end of the line shown.
            QCOMPARE(box->lineEdit()->cursorPosition(), box->text().size());
        }
    }

    // Alt+Down and F4 still open the list.
    void listStillOpens() {
        // Each combination gets one fresh item and must make the list's view visible within two
        // seconds. The list is closed again before the next key.
        for (const QKeyCombination key :
             {Qt::AltModifier | Qt::Key_Down, QKeyCombination(Qt::Key_F4)}) {
            HistoryBox* box = form->TxtQConnect;
            box->addHistoryItem("one");
            box->setFocus();
            QTest::keyClick(box, key.key(), key.keyboardModifiers());
            QVERIFY(QTest::qWaitFor([&] { return box->view()->isVisible(); }, 2000));
            box->hidePopup();
        }
    }

    // The Menu key and Shift+F10 open the same menu as the right button, in every box.
    void menuKeys_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"Combo1", "TxtQConnect", "TxtData", "TxtIP", "TxtPort"})
            QTest::newRow(name) << QString(name);
    }
    void menuKeys() {
        QFETCH(QString, name);
        connectedConfiguration();
        QWidget* box = control(name);
        auto* history = qobject_cast<HistoryBox*>(box);
        // The widget that receives the right button. For a HistoryBox that is its inner line edit,
        // and for TxtData, a scroll area, its viewport; any other box takes the event itself.
        QWidget* target = history             ? static_cast<QWidget*>(history->lineEdit())
                          : name == "TxtData" ? form->TxtData->viewport()
                                              : box;
        // Closes any popup still open, so the wait sees only the menu this opening makes. Disabled
        // actions are marked " (off)", so comparing the lists checks both text and state. If no
        // popup comes within two seconds, the list is empty.
        const auto openedBy = [&](const std::function<void()>& open) {
            if (QWidget* open = QApplication::activePopupWidget()) open->close();
            open();
            QStringList texts;
            if (QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; },
                                2000)) {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                for (QAction* a : menu ? menu->actions() : QList<QAction*>{})
                    texts << a->text() + (a->isEnabled() ? "" : " (off)");
                QApplication::activePopupWidget()->close();
            }
            return texts;
        };
        // The owner's addition after menuCreated must appear in the menu shown, checked below.
        if (history)
            connect(history, &HistoryBox::menuCreated, this,
                    [](QMenu* menu) { menu->addAction("Added by the owner"); });
        box->setFocus();
        const QStringList mouse = openedBy([&] {
            const QPoint at(5, 5);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, target->mapToGlobal(at));
            QApplication::sendEvent(target, &event);
        });
        // The mouse's menu is the reference the two keyboard ways must match exactly.
        QVERIFY(!mouse.isEmpty());
        // The Menu key: the platform turns it into a keyboard menu event for the focus widget.
        QCOMPARE(openedBy([&] {
                     QWidget* focused = QApplication::focusWidget();
                     QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(2, 2),
                                             focused->mapToGlobal(QPoint(2, 2)));
                     QApplication::sendEvent(focused, &event);
                 }),
                 mouse);
        // Shift+F10 through the window, as the platform delivers keys: shortcuts first.
        QCOMPARE(openedBy([&] {
                     // Sent as a real key press, not as a menu event, so it must be turned into
                     // the same menu.
                     QTest::keyClick(QApplication::focusWidget(), Qt::Key_F10, Qt::ShiftModifier);
                 }),
                 mouse);
        if (history) QVERIFY(mouse.contains("Added by the owner"));  // menuCreated reached
        // The join keeps the access-key ampersand, so the action text is matched as written.
        if (name == "TxtData") QVERIFY(mouse.join(',').contains("&Follow New Data"));
    }

    // Scroll Lock holds the incoming box, and lets it follow again, from every box of the window.
    void scrollLockAnywhere() {
        // Each press toggles the hold on TxtData, whichever of the four widgets has the focus, and
        // the second press lets it follow again.
        connectedConfiguration();
        for (QWidget* w :
             {static_cast<QWidget*>(form->Combo1), static_cast<QWidget*>(form->TxtIP),
              static_cast<QWidget*>(form->TxtQConnect), static_cast<QWidget*>(form->TxtData)}) {
            w->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_ScrollLock);
            QVERIFY(form->TxtData->held());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_ScrollLock);
            QVERIFY(!form->TxtData->held());
        }
    }

    // Collects each keyDown as a code and a shift mask. The expected list shows the bits: 1 Shift,
    // 2 Ctrl, 4 Alt. Keypad Enter reports as 13 like Return, and A as 65.
    void keyDownCodes() {
        QList<QPair<qint16, qint16>> seen;
        connect(form->TxtQConnect, &HistoryBox::keyDown, this, [&](qint16 code, qint16 shift) {
            seen.append({code, shift});
        });
        form->TxtQConnect->setFocus();
        QTest::keyClick(form->TxtQConnect, Qt::Key_Return);
        QTest::keyClick(form->TxtQConnect, Qt::Key_Enter, Qt::KeypadModifier);
        QTest::keyClick(form->TxtQConnect, Qt::Key_Return, Qt::ShiftModifier | Qt::ControlModifier);
        QTest::keyClick(form->TxtQConnect, Qt::Key_Return, Qt::AltModifier);
        QTest::keyClick(form->TxtQConnect, Qt::Key_A);
        // The modifier keys pressed first are key downs of their own: 16 Shift, 17 Ctrl, 18 Alt.
        QCOMPARE(seen,
                 (QList<QPair<qint16, qint16>>{
                     {13, 0}, {13, 0}, {16, 1}, {17, 3}, {13, 3}, {18, 4}, {13, 4}, {65, 0}}));
    }

    // The box's text reads back exactly what was written, though it shows CR LF as one break.
    void transcriptTextIsExact_data() {
        // lines counts the visible rows: a trailing LF adds an empty last row, while NUL, escape
        // bytes and markup stay on one row.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lines");
        QTest::newRow("CR LF") << "a\r\nb" << 2;
        QTest::newRow("LF") << "a\nb\n" << 3;
        QTest::newRow("lone CR") << "a\rb" << 2;
        QTest::newRow("NUL and escapes") << QString("a") + QChar(0) + "\x1b[31mb" << 1;
        QTest::newRow("markup stays literal") << "<b>x</b><img src=y>" << 1;
    }

    void transcriptTextIsExact() {
        QFETCH(QString, text);
        // Writing the text through the editor also moves the caret to the end, checked below.
        form->TxtData->editor().setText(text);
        QCOMPARE(form->TxtData->model().text(), text);
        QTEST(int(form->TxtData->layout().visibleRows().size()), "lines");
        QCOMPARE(form->TxtData->editor().caretPosition(), text.size());  // the caret followed
        if (text.startsWith("<b>"))
            QCOMPARE(form->TxtData->layout().visibleRows(), QStringList{text});
    }

    // Growing text is appended, and shows what a whole replace would, also when a CR LF is
    // split between two writes.
    void appendShowsWhatReplaceWould() {
        // Each step sets the whole text. The first ends in a lone CR, a break of its own; the next
        // adds the LF, which must join it into one break, giving "ab","cd" and not an extra empty
        // row. In "cd\n\r" LF then CR are two breaks, so two empty rows. The last text is not an
        // extension and replaces all.
        const QList<std::pair<QString, QStringList>> steps{{"ab\r", {"ab", ""}},
                                                           {"ab\r\ncd", {"ab", "cd"}},
                                                           {"ab\r\ncd\n", {"ab", "cd", ""}},
                                                           {"ab\r\ncd\n\r", {"ab", "cd", "", ""}},
                                                           {"x\r\n", {"x", ""}}};
        for (const auto& [s, rows] : steps) {
            form->TxtData->editor().setText(s);
            QCOMPARE(form->TxtData->model().text(), s);
            QCOMPARE(form->TxtData->layout().visibleRows(), rows);
        }
    }

    // A key typed into the transcript is a change (the caret goes back to the end); the next
    // arrival shows what the socket received again, from its own buffer. On the way no handler
    // reads the whole text of the box: its length is read as one operation.
    void userEditsThenArrivalShowsTheTranscriptAgain() {
        // Rebuilt with a factory that wraps the real WindowModel in a RecordingWindow, so the
        // calls the handlers make on the window can be listed.
        form.reset();
        RecordingWindow* recorder = nullptr;
        form = std::make_unique<Form1>(sock.get(), [&](WindowModel& real) {
            auto wrapped = std::make_unique<RecordingWindow>(real);
            recorder = wrapped.get();
            return wrapped;
        });
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        *sock->received = "abc\r\n";
        // The buffer is set directly, then the arrival of its 5 bytes is reported.
        form->handlers().Winsock1_DataArrival(5);
        form->TxtData->setFocus();
        // The caret goes after the a, so Z lands inside the text, giving "aZbc\r\n", and the caret
        // then moves to the end, 6.
        form->TxtData->editor().setSelStart(1);
        QSignalSpy changes(&form->TxtData->editor(), &TranscriptEditor::changed);
        QTest::keyClicks(form->TxtData, "Z");
        QCOMPARE(changes.count(), 1);
        QCOMPARE(form->TxtData->model().text(), QString("aZbc\r\n"));
        QCOMPARE(form->TxtData->editor().caretPosition(), 6);
        // Typing into the box leaves the socket's buffer untouched.
        QCOMPARE(*sock->received, QByteArray("abc\r\n"));
        changes.clear();
        sock->arrive("def");
        // The next arrival shows the socket's buffer, "abc\r\ndef", so the typed Z is gone, and
        // the caret is at the end, 8.
        form->handlers().OnDataArrival(3);
        QCOMPARE(changes.count(), 1);
        QCOMPARE(form->TxtData->model().record().bytes(), sock->received);  // no copy
        QCOMPARE(form->TxtData->model().text(), QString("abc\r\ndef"));
        QCOMPARE(form->TxtData->editor().caretPosition(), 8);
        QCOMPARE(form->TxtData->layout().visibleRows(), (QStringList{"abc", "def"}));
        QVERIFY(recorder);
        // Each write of the received text is followed by reading the length, then setting the
        // caret. No call reads the whole text.
        QCOMPARE(recorder->calls,
                 (QStringList{"SetReceived(TxtData)", "TextLength(TxtData)", "SetSelStart(TxtData)",
                              "TextLength(TxtData)", "SetSelStart(TxtData)", "SetReceived(TxtData)",
                              "TextLength(TxtData)", "SetSelStart(TxtData)"}));
    }

    // The encoding chosen in the incoming box is the one lines go out in, for the rest of the run.
    void oneEncodingBothWays() {
        // The socket starts with UTF-8, and choosing an encoding in TxtData sets the socket's
        // encoding too.
        QCOMPARE(sock->encoding, &utf8());
        form->TxtData->setEncoding(*encodingById("cp437"));
        QCOMPARE(sock->encoding, encodingById("cp437"));
        sock->arrive(QByteArray("\xDA\xC4\xBF"));
        form->handlers().Winsock1_DataArrival(3);
        QCOMPARE(form->TxtData->model().text(), QString::fromUtf8("┌─┐"));
        // A new buffer keeps cp437, and the box then shows only the byte that came after it.
        sock->startBuffer();  // a new connection keeps it
        sock->arrive(QByteArray("\xB3"));
        form->handlers().Winsock1_DataArrival(1);
        QCOMPARE(form->TxtData->model().text(), QString::fromUtf8("│"));
        form->TxtData->setEncoding(utf8());
        QCOMPARE(sock->encoding, &utf8());
        // Back in UTF-8, the lone byte 0xB3 is decoded again and shows as rawByte(0xB3).
        QCOMPARE(form->TxtData->model().text(), QString(rawByte(0xB3)));
    }

    // Positions count CR and LF as two characters: in "ab\r\ncd", 4 is the c and 5 is after it, so
    // the caret's row must be the row of character 4.
    void selStartMapsCrLf() {
        form->TxtData->editor().setText("ab\r\ncd");
        form->TxtData->editor().setSelStart(5);  // after the c
        QCOMPARE(form->TxtData->editor().caretPosition(), 5);
        QCOMPARE(form->TxtData->layout().caretRect(form->TxtData->editor().caretPosition()).top(),
                 form->TxtData->layout().characterRect(4).top());
        // A position between CR and LF is moved after the break, to 4, the start of "cd".
        form->TxtData->editor().setSelStart(3);  // between CR and LF: after the break
        QCOMPARE(form->TxtData->editor().caretPosition(), 4);
        QCOMPARE(form->TxtData->layout().caretRect(form->TxtData->editor().caretPosition()).left(),
                 form->TxtData->layout().characterRect(4).left());
    }

    // Exit hides the window without any title change, and clears the socket's events pointer.
    void exitEndsWithoutATitle() {
        QSignalSpy titles(form.get(), &QWidget::windowTitleChanged);
        QTest::mouseClick(form->CmdExit, Qt::LeftButton);
        QVERIFY(form->ending());
        QVERIFY(!form->isVisible());
        QCOMPARE(titles.count(), 0);
        QVERIFY(sock->events == nullptr);  // no notification reaches a handler any more
    }

    // Closing the window makes exactly one call on the socket, Close, and changes no title.
    void closeEndsWithoutAHandler() {
        QSignalSpy titles(form.get(), &QWidget::windowTitleChanged);
        form->close();
        QVERIFY(form->ending());
        QCOMPARE(titles.count(), 0);
        QCOMPARE(sock->calls, QStringList{"Close"});
    }

    void pictures_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("Command1") << ":/tolvik/command1.gif";
        QTest::newRow("CmdQConnect") << ":/tolvik/cmdqconnect.gif";
    }

    void pictures() {
        QFETCH(QString, path);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // The mask 0x87 keeps the global-colour-table flag and the size bits, ignoring colour
        // resolution and sort. Checked as shown, "GIF89a".
        QVERIFY(bytes.startsWith("GIF89a"));
        QCOMPARE(quint8(bytes[10]) & 0x87, 0x86);  // global colour table of 2^(6+1) = 128 colours
        const QImage image(path);
        QCOMPARE(image.size(), QSize(16, 16));
        QVERIFY(image.hasAlphaChannel());
        // Counts fully transparent pixels and pixels where green is above 100 and beats red and
        // blue. The 16 by 16 picture must be mostly clear, with a green part.
        int clear = 0, green = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() == 0)
                    ++clear;
                else if (c.green() > 100 && c.red() < c.green() && c.blue() < c.green())
                    ++green;
            }
        QVERIFY(clear > 100);
        QVERIFY(green > 20);
    }

    void icon() {
        QImageReader reader(":/tolvik/tolvik.ico");
        QCOMPARE(reader.imageCount(), 3);
        // Despite the note, only width and height are stored here; colour counts are read from the
        // directory below.
        QList<QPair<int, int>> images;  // size, colours
        for (int i = 0; i < 3; ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY(image.hasAlphaChannel());
            QCOMPARE(image.pixelColor(0, 0).alpha(), 0);  // transparent background
            images.append({image.width(), image.height()});
        }
        QCOMPARE(images, (QList<QPair<int, int>>{{32, 32}, {32, 32}, {16, 16}}));
        QFile file(":/tolvik/tolvik.ico");
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The ICO header takes 6 bytes, then 16 bytes per directory entry, so the entries start at
        // 6, 22 and 38, with the colour count at offset 2 in each: 2 for the first 32 by 32 image,
        // 16 for the other two.
        const QByteArray head = file.read(6 + 3 * 16);
        QCOMPARE(quint8(head[6 + 2]), 2);  // colour counts in the directory
        QCOMPARE(quint8(head[22 + 2]), 16);
        QCOMPARE(quint8(head[38 + 2]), 16);
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The font is set before any window exists, so every form the tests build measures captions as
    // the program's window does.
    QApplication::setFont(Form1::applicationFont());
    Form1Test test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_form1.moc"
