// The log to file as the user runs it: Ctrl+L and the menu, the file dialog's name and types,
// the question about a file that exists, the bar at the box's foot, a write that fails, and what
// the window does meanwhile. The real window, the real socket control, a server on 127.0.0.1.
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include "connection/Titles.h"
#include "tests/fakes/Wait.h"
#include "window/Form1.h"

using namespace tolvik;
using namespace tolvik::test;

namespace {

QByteArray contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(no file)");
}

// Runs `act` on the modal dialog of type T once it shows, without waiting for it here: dialogs
// open in event loops of their own.
template <typename T, typename Act>
void whenShown(QObject* owner, Act act) {
    auto* poll = new QTimer(owner);
    QObject::connect(poll, &QTimer::timeout, owner, [poll, act] {
        if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
            poll->deleteLater();
            poll->stop();
            act(dialog);
        }
    });
    poll->start(10);
}

QStringList menuTexts(TranscriptBox* box) {
    std::unique_ptr<QMenu> menu(box->createContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    return texts;
}

}  // namespace

class LogSwitchTest : public QObject {
    Q_OBJECT

    QTcpServer server_;
    std::unique_ptr<Form1> form_;
    QTemporaryDir dir_;
    QPointer<QTcpSocket> peer_;

    // Connected, with `first` shown in the box.
    bool connectAndShow(const QByteArray& first) {
        form_->TxtIP->setText("127.0.0.1");
        form_->TxtPort->setText(QString::number(server_.serverPort()));
        QTest::mouseClick(form_->CmdConnect, Qt::LeftButton);
        if (!server_.waitForNewConnection(5000)) return false;
        peer_ = server_.nextPendingConnection();
        if (!waitUntil([&] { return form_->windowTitle() == Titles::Connected; })) return false;
        return send(first);
    }
    bool send(const QByteArray& bytes) {
        const qsizetype before = form_->TxtData->model().record().size();
        peer_->write(bytes);
        return waitUntil(
            [&] { return form_->TxtData->model().record().size() == before + bytes.size(); });
    }
    // Ctrl+L in the box, and in the file dialog: `name` typed, the file type `type` chosen by
    // the keyboard first when given, then Enter. Returns the name the dialog suggested.
    QString logWithDialog(const QString& name, int type = 0) {
        QString suggested;
        whenShown<QFileDialog>(this, [&](QFileDialog* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            if (!edit || !types) return dialog->reject();
            suggested = edit->text();
            for (int i = 0; i < type; ++i) QTest::keyClick(types, Qt::Key_Down);
            if (!name.isEmpty()) edit->setText(name);
            QTest::keyClick(edit, Qt::Key_Return);
        });
        ctrlL();
        return suggested;
    }
    void ctrlL() {
        form_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form_.get()));
        form_->TxtData->setFocus();
        QTest::keyClick(form_->TxtData, Qt::Key_L, Qt::ControlModifier);
    }

private slots:
    void init() {
        QVERIFY(server_.listen(QHostAddress::LocalHost));
        form_ = std::make_unique<Form1>();
        form_->show();
        QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    }
    void cleanup() {
        qDeleteAll(findChildren<QTimer*>());  // a dialog that never showed leaves its poll
        form_.reset();
        delete peer_;
        server_.close();
    }

    // The name suggested, in the dialog's folder; the raw type by default. While logging, the
    // bar names the file at the box's foot, the menu says Stop Logging, nothing else moves, and
    // Ctrl+L stops. The file has exactly what came meanwhile.
    void rawLogFromCtrlL() {
        QVERIFY(connectAndShow("220 before\r\npart"));
        const QRect boxBefore = form_->TxtData->geometry();
        const QString title = form_->windowTitle();
        const QString path = dir_.filePath("raw.log");
        const QString suggested = logWithDialog(path);
        QVERIFY2(QRegularExpression(QString(R"(^tolvik-127\.0\.0\.1-%1-\d{8}-\d{6}\.log$)")
                                        .arg(server_.serverPort()))
                     .match(suggested)
                     .hasMatch(),
                 qPrintable(suggested));
        QVERIFY(form_->logSwitch().active());
        NoticeBar* bar = form_->TxtData->footBar();
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->text(), QString("Logging to raw.log"));
        QCOMPARE(bar->geometry().bottom(), form_->TxtData->contentsRect().bottom());
        QVERIFY(menuTexts(form_->TxtData).contains("Stop &Logging"));
        QVERIFY(send(QByteArray(" of a line\r\n\xFF\xFE\0\x1B[0m", 17)));
        QCOMPARE(form_->TxtData->geometry(), boxBefore);
        QCOMPARE(form_->windowTitle(), title);
        ctrlL();
        QVERIFY(!form_->logSwitch().active());
        QVERIFY(bar->isHidden());
        QVERIFY(menuTexts(form_->TxtData).contains("&Log to File\u2026"));
        QVERIFY(send("after\r\n"));
        QCOMPARE(contents(path), QByteArray(" of a line\r\n\xFF\xFE\0\x1B[0m", 17));
    }

    // The second file type is the text log, and choosing it changes the name's suffix; the
    // bar's Stop ends it, with an unfinished line written as it is.
    void textLogByType() {
        QVERIFY(connectAndShow("+OK\r\n"));
        logWithDialog({}, 1);
        QVERIFY(form_->logSwitch().active());
        const QString path = form_->logSwitch().path();
        QVERIFY2(path.endsWith(".txt"), qPrintable(path));
        QVERIFY(send("+PONG\r\nhalf"));
        form_->Combo1->setText("PING");
        QTest::keyClick(form_->Combo1, Qt::Key_Return);
        QTest::mouseClick(form_->TxtData->footBar()->button(), Qt::LeftButton);
        QVERIFY(!form_->logSwitch().active());
        const QStringList lines = QString::fromUtf8(contents(path)).split('\n');
        const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
        QStringList marks;
        for (const QString& line : lines) {
            if (line.isEmpty()) continue;
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
            marks << line.mid(24);
        }
        QCOMPARE(marks, (QStringList{QString("* connected to 127.0.0.1:%1").arg(server_.serverPort()),
                                     "< +PONG", "> PING", "< half"}));
    }

    // A file that exists: Append (Enter) adds, Replace empties, Cancel starts nothing.
    void existingFile_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<bool>("started");
        QTest::newRow("Enter appends") << "" << QByteArray("old\nnew") << true;
        QTest::newRow("Replace") << "&Replace" << QByteArray("new") << true;
        QTest::newRow("Cancel") << "Cancel" << QByteArray("old\n") << false;
    }
    void existingFile() {
        QFETCH(QString, answer);
        QFETCH(QByteArray, expected);
        QFETCH(bool, started);
        const QString path = dir_.filePath(QString("exists-%1.log").arg(QTest::currentDataTag()));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old\n");
        }
        QVERIFY(connectAndShow("x"));
        QString asked;
        whenShown<QMessageBox>(this, [&](QMessageBox* question) {
            asked = question->text();
            if (answer.isEmpty()) return QTest::keyClick(question, Qt::Key_Return);
            for (QAbstractButton* b : question->buttons())
                if (b->text() == answer ||
                    (answer == "Cancel" && question->standardButton(b) == QMessageBox::Cancel))
                    return b->click();
            question->reject();
        });
        logWithDialog(path);
        QCOMPARE(asked, QDir::toNativeSeparators(path) + " already exists.");
        QCOMPARE(form_->logSwitch().active(), started);
        QVERIFY(send("new"));
        form_->logSwitch().stop();
        QCOMPARE(contents(path), expected);
    }

    // A write that fails stops the log and says so, naming the file and why; the box and the
    // connection go on.
    void writeFails() {
#ifndef Q_OS_LINUX
        QSKIP("/dev/full is Linux's");
#endif
        QVERIFY(connectAndShow("x"));
        QVERIFY(form_->logSwitch().start("/dev/full", SessionLog::Kind::Raw, false));
        QVERIFY(form_->TxtData->footBar()->isVisible());
        QVERIFY(send(QByteArray(300 * 1024, 'y')));
        QVERIFY(waitUntil([&] { return form_->logSwitch().message() != nullptr; }, 5000));
        QVERIFY(!form_->logSwitch().active());
        QVERIFY(form_->TxtData->footBar()->isHidden());
        const QString text = form_->logSwitch().message()->text();
        QVERIFY2(text.startsWith("Logging to /dev/full stopped: ") && text.size() > 31,
                 qPrintable(text));
        QVERIFY(send("still here"));
        QCOMPARE(form_->windowTitle(), Titles::Connected);
    }

    // A folder that does not exist: said at once, nothing runs.
    void startRefused() {
        QVERIFY(!form_->logSwitch().start(dir_.filePath("missing/x.log"), SessionLog::Kind::Raw,
                                          false));
        QVERIFY(form_->logSwitch().message());
        QVERIFY(form_->TxtData->footBar()->isHidden());
    }

    void suggestedName_data() {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("name");
        QTest::newRow("name") << "mail.example.org" << "25"
                              << "tolvik-mail.example.org-25-20261213-140509.log";
        QTest::newRow("IPv6") << "[::1]" << "6379" << "tolvik-__1-6379-20261213-140509.log";
        QTest::newRow("tls scheme, slash") << "tls://a/b" << "993"
                                           << "tolvik-a_b-993-20261213-140509.log";
        QTest::newRow("nothing yet") << "" << "" << "tolvik-host-port-20261213-140509.log";
        QTest::newRow("a port with a slash") << "h" << "2/../x" << "tolvik-h-2_____-20261213-140509.log";
    }
    void suggestedName() {
        QFETCH(QString, host);
        QFETCH(QString, port);
        QFETCH(QString, name);
        QCOMPARE(LogSwitch::suggestedName(host, port,
                                          QDateTime(QDate(2026, 12, 13), QTime(14, 5, 9, 231))),
                 name);
    }
};

QTEST_MAIN(LogSwitchTest)
#include "tst_logswitch.moc"
