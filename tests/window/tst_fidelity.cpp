// The window as drawn and as typed into: long texts stay whole, frames keep off their controls,
// the picture buttons carry only their pictures, and the status is true for a peer that resets.
#include <QClipboard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include "connection/Titles.h"
#include "tests/fakes/ResetPeer.h"
#include "tests/fakes/Wait.h"
#include "window/Form1.h"

using namespace tolvik;

namespace {

// Longer than the 32,767 characters at which Qt's line edits stop by default; varied, so that a
// piece lost from the middle shows.
QString longText(qsizetype size, const QString& alphabet) {
    QString text;
    text.reserve(size);
    for (qsizetype i = 0; i < size; ++i) text += alphabet[(i * 7 + i / 97) % alphabet.size()];
    return text;
}
const QString kLong = longText(40000, "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ.-_");
const QString kDigits = longText(40000, "0123456789");
const QString kAtOldLimit = kLong.left(32767);

// The frame's own painting, without its background or children: transparent where it paints
// nothing. At `ratio` 2 it is drawn as on a screen scaled by two.
QImage paintedAlone(QWidget* frame, int ratio) {
    QImage image(frame->size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    frame->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// The first row, from the top, that is painted across more than half the width: the top border.
int topBorderRow(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        int painted = 0;
        for (int x = 0; x < image.width(); ++x) painted += qAlpha(image.pixel(x, y)) != 0;
        if (painted > image.width() / 2) return y;
    }
    return -1;
}

}  // namespace

class FidelityTest : public QObject {
    Q_OBJECT

    QTcpServer server;
    std::unique_ptr<Form1> form;
    QTcpSocket* peer = nullptr;

    QString port() const { return QString::number(server.serverPort()); }

    bool connectToServer() {
        form->TxtIP->setText("127.0.0.1");
        form->TxtPort->setText(port());
        QTest::mouseClick(form->CmdConnect, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return form->windowTitle() == Titles::Connected; }, 5000))
            return false;
        if (!server.hasPendingConnections() && !server.waitForNewConnection(5000)) return false;
        peer = server.nextPendingConnection();
        return peer != nullptr;
    }
    QWidget* field(const QString& name) {
        const QMap<QString, QWidget*> fields{{"TxtIP", form->TxtIP},
                                             {"TxtPort", form->TxtPort},
                                             {"TxtQConnect", form->TxtQConnect},
                                             {"Combo1", form->Combo1}};
        return fields.value(name);
    }
    QString textOf(const QString& name) {
        if (auto* edit = qobject_cast<QLineEdit*>(field(name))) return edit->text();
        return qobject_cast<QComboBox*>(field(name))->currentText();
    }
    QGroupBox* frame(const QString& name) {
        const QMap<QString, QGroupBox*> frames{{"Frame1", form->Frame1},
                                               {"Frame2", form->Frame2},
                                               {"Frame3", form->Frame3},
                                               {"Frame4", form->Frame4}};
        return frames.value(name);
    }
    QStringList titlesDuring(const std::function<void()>& step, const std::function<bool()>& done) {
        QStringList titles;
        const auto recording = connect(form.get(), &QWidget::windowTitleChanged, this,
                                       [&](const QString& title) { titles << title; });
        step();
        const bool ended = test::waitUntil(done, 5000);
        QTest::qWait(20);  // anything that would follow
        disconnect(recording);
        return ended ? titles : titles << "(no end)";
    }

private slots:
    void init() {
        QVERIFY(server.listen(QHostAddress::LocalHost));
        form = std::make_unique<Form1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    }
    void cleanup() {
        form.reset();
        peer = nullptr;
        server.close();
    }

    // Pasted, written by the program or typed past the old limit, a long text stays whole in
    // the field, in what goes to the server and in what the quick-connect split makes of it.
    void longTextsStayWhole_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("how");  // paste, set (as the handlers write), or paste+type
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("then");  // nothing, Enter, or Command1
        QTest::addColumn<QString>("look");  // a field, the server, the history or the title
        QTest::addColumn<QString>("expected");
        const QString longEntry = kLong + ":21";
        // clang-format off
        QTest::newRow("TxtIP pasted")           << "TxtIP"       << "paste"      << kLong               << ""         << "TxtIP"       << kLong;
        QTest::newRow("TxtPort pasted")         << "TxtPort"     << "paste"      << kDigits             << ""         << "TxtPort"     << kDigits;
        QTest::newRow("TxtQConnect pasted")     << "TxtQConnect" << "paste"      << kLong               << ""         << "TxtQConnect" << kLong;
        QTest::newRow("Combo1 pasted")          << "Combo1"      << "paste"      << kLong               << ""         << "Combo1"      << kLong;
        QTest::newRow("TxtIP written")          << "TxtIP"       << "set"        << kLong               << ""         << "TxtIP"       << kLong;
        QTest::newRow("TxtQConnect written")    << "TxtQConnect" << "set"        << kLong               << ""         << "TxtQConnect" << kLong;
        QTest::newRow("Combo1 written")         << "Combo1"      << "set"        << kLong               << ""         << "Combo1"      << kLong;
        QTest::newRow("TxtPort typed past")     << "TxtPort"     << "paste+type" << kDigits.left(32767) << ""         << "TxtPort"     << kDigits.left(32767) + "x";
        QTest::newRow("Combo1 typed past")      << "Combo1"      << "paste+type" << kAtOldLimit         << ""         << "Combo1"      << kAtOldLimit + "x";
        QTest::newRow("Enter sends it whole")   << "Combo1"      << "paste"      << kLong               << "Enter"    << "server"      << kLong + "\r\n";
        QTest::newRow("Enter files it whole")   << "Combo1"      << "paste"      << kLong               << "Enter"    << "history"     << kLong;
        QTest::newRow("button sends it whole")  << "Combo1"      << "paste"      << kLong               << "Command1" << "server"      << kLong + "\r\n";
        QTest::newRow("split: long port")       << "TxtQConnect" << "paste"      << "h:" + kDigits      << "Enter"    << "TxtPort"     << kDigits;
        QTest::newRow("split: long host")       << "TxtQConnect" << "paste"      << longEntry           << "Enter"    << "TxtIP"       << kLong;
        QTest::newRow("split: port after it")   << "TxtQConnect" << "paste"      << longEntry           << "Enter"    << "TxtPort"     << "21";
        QTest::newRow("split: a valid entry")   << "TxtQConnect" << "paste"      << longEntry           << "Enter"    << "title"       << Titles::Connecting;
        QTest::newRow("split: entry filed")     << "TxtQConnect" << "paste"      << longEntry           << "Enter"    << "history"     << longEntry;
        // clang-format on
    }

    void longTextsStayWhole() {
        QFETCH(QString, name);
        QFETCH(QString, how);
        QFETCH(QString, text);
        QFETCH(QString, then);
        QFETCH(QString, look);
        QFETCH(QString, expected);
        if (name == "Combo1") QVERIFY(connectToServer());  // the command line works connected
        QWidget* target = field(name);
        target->setFocus();
        if (how == "set") {
            if (auto* edit = qobject_cast<QLineEdit*>(target))
                edit->setText(text);
            else
                qobject_cast<QComboBox*>(target)->setEditText(text);
        } else {
            QApplication::clipboard()->setText(text);
            QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(textOf(name).size(), text.size());
            if (how == "paste+type") QTest::keyClick(target, Qt::Key_X);
        }
        if (then == "Enter") QTest::keyClick(target, Qt::Key_Return);
        if (then == "Command1") QTest::mouseClick(form->Command1, Qt::LeftButton);

        QString seen;
        if (look == "server")
            seen = QString::fromUtf8(test::receive(peer, expected.size()));
        else if (look == "history")
            seen = qobject_cast<QComboBox*>(target)->itemText(0);
        else if (look == "title")
            seen = form->windowTitle();
        else
            seen = textOf(look);
        QCOMPARE(seen.size(), expected.size());
        QVERIFY(seen == expected);  // QCOMPARE would print 40,000 characters
    }

    // A frame draws its caption on its top border, which passes through the caption's middle
    // and gives way behind it, and draws nothing on or next to a control inside it.
    // A multi-line paste into the quick-connect box or an address field keeps the first line
    // of what was pasted, and the text around the caret; into the command line it keeps every
    // line, each break (CR LF, CR or LF) shown as one mark, and read back as CR LF.
    void multiLinePastes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("caret");
        QTest::addColumn<QString>("pasted");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("text");
        const QString mark(QChar{kBreakMark});
        // clang-format off
        QTest::newRow("quick connect")     << "TxtQConnect" << ""   << 0 << "host:21\nother\n" << "host:21"  << "host:21";
        QTest::newRow("address, CR LF")    << "TxtIP"       << ""   << 0 << "10.0.0.1\r\n"     << "10.0.0.1" << "10.0.0.1";
        QTest::newRow("port, lone CR")     << "TxtPort"     << ""   << 0 << "21\r8080"          << "21"       << "21";
        QTest::newRow("around the caret")  << "TxtIP"       << "ab" << 1 << "x\ny\nz"          << "axb"      << "axb";
        QTest::newRow("break first")       << "TxtQConnect" << "ab" << 2 << "\nhost"           << "ab"       << "ab";
        QTest::newRow("command line")      << "Combo1"      << ""   << 0 << "a\r\nb\rc\n"       << "a" + mark + "b" + mark + "c" + mark << "a\r\nb\r\nc\r\n";
        QTest::newRow("into a line")       << "Combo1"      << "()" << 1 << "x\r\ny"            << "(x" + mark + "y)" << "(x\r\ny)";
        // clang-format on
    }

    void multiLinePastes() {
        QFETCH(QString, name);
        QFETCH(QString, before);
        QFETCH(int, caret);
        QFETCH(QString, pasted);
        if (name == "Combo1") QVERIFY(connectToServer());
        QWidget* target = field(name);
        auto* edit = qobject_cast<QLineEdit*>(target);
        if (!edit) edit = qobject_cast<QComboBox*>(target)->lineEdit();
        target->setFocus();
        edit->setText(before);
        edit->setCursorPosition(caret);
        QApplication::clipboard()->setText(pasted);
        QTest::keyClick(target, Qt::Key_V, Qt::ControlModifier);
        QTEST(textOf(name), "shown");
        if (auto* box = qobject_cast<HistoryBox*>(target)) QTEST(box->text(), "text");
    }

    void framesKeepOffTheirControls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("ratio");
        for (int ratio : {1, 2})
            for (const char* name : {"Frame1", "Frame2", "Frame3", "Frame4"})
                QTest::addRow("%s at scale %d", name, ratio) << name << ratio;
    }

    void framesKeepOffTheirControls() {
        QFETCH(QString, name);
        QFETCH(int, ratio);
        QGroupBox* box = frame(name);
        const QImage painted = paintedAlone(box, ratio);
        const QList<QWidget*> controls = box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        QVERIFY(!controls.isEmpty());
        for (QWidget* control : controls) {
            const QRect around = control->geometry().adjusted(-1, -1, 1, 1);
            const QRect pixels(around.topLeft() * ratio, around.size() * ratio);
            for (int y = pixels.top(); y <= pixels.bottom(); ++y)
                for (int x = pixels.left(); x <= pixels.right(); ++x)
                    QVERIFY2(!painted.valid(x, y) || qAlpha(painted.pixel(x, y)) == 0,
                             qPrintable(QString("%1 paints at (%2, %3), on or next to %4")
                                            .arg(name)
                                            .arg(x)
                                            .arg(y)
                                            .arg(control->objectName().isEmpty()
                                                     ? control->metaObject()->className()
                                                     : control->objectName())));
        }
        const int top = topBorderRow(painted);
        const int captionHeight = QFontMetrics(box->font()).height();
        QVERIFY2(qAbs(top - captionHeight * ratio / 2) <= ratio,
                 qPrintable(QString("top border at row %1, caption %2 rows high")
                                .arg(top)
                                .arg(captionHeight * ratio)));
        int gaps = 0;
        for (int x = 4 * ratio; x < painted.width() - 4 * ratio; ++x)
            gaps += qAlpha(painted.pixel(x, top)) == 0;
        QVERIFY2(gaps >= 4 * ratio, "the top border runs on behind the caption");
    }

    // A disabled frame shows its caption in the disabled text colour, and the usual one again
    // once enabled.
    void captionColour_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("disabledLook");
        // clang-format off
        QTest::newRow("enabled frame")        << "Frame2" << false << false;
        QTest::newRow("disabled Frame3")      << "Frame3" << false << true;
        QTest::newRow("Frame3 enabled again") << "Frame3" << true  << false;
        // clang-format on
    }

    void captionColour() {
        QFETCH(QString, name);
        QFETCH(bool, connected);
        QFETCH(bool, disabledLook);
        if (connected) QVERIFY(connectToServer());
        QGroupBox* box = frame(name);
        const QImage painted = paintedAlone(box, 1);
        // Above the top border only the caption's upper half is painted. Drawn on nothing, each
        // pixel of it has the text's colour and the glyph's coverage as its opacity.
        int darkest = 255;
        for (int y = 0; y < topBorderRow(painted) - 1; ++y)
            for (int x = 0; x < painted.width(); ++x)
                if (const QColor c = painted.pixelColor(x, y); c.alpha() >= 64)
                    darkest = qMin(darkest, qGray(c.rgb()));
        const QPalette::ColorGroup group = disabledLook ? QPalette::Disabled : QPalette::Active;
        const int expected = qGray(box->palette().color(group, QPalette::WindowText).rgb());
        QVERIFY2(
            qAbs(darkest - expected) <= 12,
            qPrintable(
                QString("darkest caption pixel %1, text colour %2").arg(darkest).arg(expected)));
    }

    // The picture buttons show their pictures and nothing else; screen readers still learn
    // what they do.
    void pictureButtonsHaveNoToolTip() {
        for (QPushButton* button : {form->CmdQConnect, form->Command1}) {
            QCOMPARE(button->toolTip(), QString());
            QVERIFY(!button->accessibleName().isEmpty());
        }
    }

    // A peer that accepts and resets: the status is what the kernel has when it is shown. Reset
    // before the connection is reported, the attempt failed; reset after, the connection shows
    // and then goes, without anything sent. Either way the window ends offline, and each click
    // made exactly one connection.
    void peerThatResets_data() {
        QTest::addColumn<bool>("beforeReport");
        QTest::addColumn<QStringList>("titles");
        // clang-format off
        QTest::newRow("before the report") << true  << QStringList{Titles::Connecting, Titles::ConnectionError};
        QTest::newRow("after the report")  << false << QStringList{Titles::Connecting, Titles::Connected, Titles::Disconnected};
        // clang-format on
    }

    void peerThatResets() {
#ifdef Q_OS_WIN
        QSKIP(test::kResetsUnderWine);
#endif
        QFETCH(bool, beforeReport);
        QFETCH(QStringList, titles);
        test::ResetPeer resetting(test::ResetPeer::Mode::OnDemand);
        QVERIFY(resetting.port() != 0);
        form->TxtIP->setText("127.0.0.1");
        form->TxtPort->setText(QString::number(resetting.port()));
        for (int attempt = 1; attempt <= 20; ++attempt) {
            const QStringList seen = titlesDuring(
                [&] {
                    QTest::mouseClick(form->CmdConnect, Qt::LeftButton);
                    if (beforeReport) QVERIFY(resetting.resetNext());
                },
                [&] {
                    if (!beforeReport && form->windowTitle() == Titles::Connected)
                        resetting.resetNext(0);
                    return form->windowTitle() == titles.last();
                });
            QCOMPARE(seen, titles);
            QCOMPARE(resetting.accepted(), attempt);
            QVERIFY(form->CmdConnect->isEnabled());
            QVERIFY(!form->CmdDisconnect->isEnabled());
            QVERIFY(!form->Frame3->isEnabled());
        }
    }

    // Enter in the quick-connect box again and again against a peer that resets each connection
    // the moment it is made: each press is one connection, never a retry of our own.
    void quickConnectToAResettingPeer() {
#ifdef Q_OS_WIN
        QSKIP(test::kResetsUnderWine);
#endif
        test::ResetPeer resetting(test::ResetPeer::Mode::AtOnce);
        QVERIFY(resetting.port() != 0);
        const QString entry = "127.0.0.1:" + QString::number(resetting.port());
        for (int press = 1; press <= 20; ++press) {
            form->TxtQConnect->setEditText(entry);
            QTest::keyClick(form->TxtQConnect, Qt::Key_Return);
            QVERIFY(QTest::qWaitFor(
                [&] {
                    const QString title = form->windowTitle();
                    return title == Titles::ConnectionError || title == Titles::Disconnected;
                },
                5000));
            QTest::qWait(20);
            QCOMPARE(resetting.accepted(), press);
        }
    }
};

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setFont(Form1::applicationFont());
    FidelityTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_fidelity.moc"
