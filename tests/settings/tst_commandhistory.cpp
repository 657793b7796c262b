// The command history kept between runs: the store on its own, and through the window across
// two starts, each with a temporary configuration folder.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "settings/CommandHistory.h"
#include "tests/fakes/FakeWinsock.h"
#include "window/Form1.h"

using namespace tolvik;
using namespace tolvik::test;

class CommandHistoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder;

private slots:
    void init() { QVERIFY(folder.isValid()); }
    void cleanup() {
        QDir(folder.path()).removeRecursively();
        QDir().mkpath(folder.path());
    }

    // What is kept, and what never is.
    void store() {
        CommandHistory history(folder.path() + "/Tolvik");
        QCOMPARE(history.load(), QStringList{});
        QCOMPARE(history.saving(true), true);  // never saved: as the window opens
        QVERIFY(history.save({"EHLO me", " AUTH PLAIN c2VjcmV0", "two\r\nlines", "", "QUIT"}));
        CommandHistory again(folder.path() + "/Tolvik");
        QCOMPARE(again.load(), (QStringList{"EHLO me", "two\r\nlines", "", "QUIT"}));
        QVERIFY(!QFile(again.historyPath()).readAll().contains("c2VjcmV0"));
#ifdef Q_OS_UNIX
        using P = QFileDevice;
        const P::Permissions mode = QFile(again.historyPath()).permissions();
        QCOMPARE(mode & (P::ReadGroup | P::WriteGroup | P::ReadOther | P::WriteOther),
                 P::Permissions{});
        QCOMPARE(mode & (P::ReadOwner | P::WriteOwner), P::ReadOwner | P::WriteOwner);
#endif
        QVERIFY(again.setSaving(false));  // unchecking deletes at once
        QVERIFY(!QFile::exists(again.historyPath()));
        QCOMPARE(CommandHistory(folder.path() + "/Tolvik").saving(true), false);
    }

    void keepsTheNewestTenThousand() {
        CommandHistory history(folder.path());
        QStringList items;
        for (int i = 0; i < CommandHistory::kLimit + 5; ++i) items << QString::number(i);
        QVERIFY(history.save(items));
        const QStringList kept = history.load();
        QCOMPARE(kept.size(), CommandHistory::kLimit);
        QCOMPARE(kept.first(), QString("5"));
        QCOMPARE(kept.last(), QString::number(CommandHistory::kLimit + 4));
    }

    // A damaged file or one of another version is ignored, never a crash; a folder that cannot
    // be written says so.
    void badFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("\xff\xfe garbage");
        QTest::newRow("truncated") << QByteArray("{\"version\":1,\"commands\":[\"a\",");
        QTest::newRow("another version") << QByteArray("{\"version\":9,\"commands\":[\"a\"]}");
        QTest::newRow("not an object") << QByteArray("[\"a\"]");
    }
    void badFiles() {
        QFETCH(QByteArray, content);
        CommandHistory history(folder.path());
        QFile file(history.historyPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        QCOMPARE(history.load(), QStringList{});
        QVERIFY(history.save({"new"}));  // and it is written afresh
        QCOMPARE(history.load(), QStringList{"new"});
    }
    void unwritableFolder() {
        QFile plain(folder.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        CommandHistory history(folder.filePath("plain/Tolvik"));  // under a regular file
        QVERIFY(!history.save({"x"}));
        QVERIFY(history.error().contains("plain"));
    }

    // Through the window: lines sent with "Save Command History" checked are there at the next
    // start; unchecked, nothing is, and the box stays unchecked.
    void acrossTwoStarts() {
        const QString config = folder.path() + "/Tolvik";
        {
            CommandHistory history(config);
            FakeWinsock sock;
            Form1 form(&sock, {}, &history);
            QVERIFY(form.Check1->isChecked());
            form.handlers().Winsock1_Connect();
            for (const QString line : {"USER me", " PASS s3cret", "LIST"}) {
                form.Combo1->setText(line);
                QTest::keyClick(form.Combo1, Qt::Key_Return);
            }
            QCOMPARE(form.Combo1->count(), 3);  // the space line is in the list this run
        }
        {
            CommandHistory history(config);
            FakeWinsock sock;
            Form1 form(&sock, {}, &history);
            QCOMPARE(form.Combo1->historyItems(), (QStringList{"USER me", "LIST"}));
            QCOMPARE(form.TxtQConnect->count(), 0);  // the quick-connect list is never kept
            form.Check1->click();
            QVERIFY(!QFile::exists(history.historyPath()));
        }
        CommandHistory history(config);
        FakeWinsock sock;
        Form1 form(&sock, {}, &history);
        QVERIFY(!form.Check1->isChecked());
        QCOMPARE(form.Combo1->count(), 0);
    }
};

QTEST_MAIN(CommandHistoryTest)
#include "tst_commandhistory.moc"
