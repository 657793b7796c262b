// The Save As dialog leaves nothing behind in the user's settings: no QtProject.conf under the
// configuration folder, and on Windows nothing new under HKCU\Software\QtProject.
#include <QFileDialog>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "transcript/SaveDialog.h"

using namespace tolvik;

class SaveDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir home;

    // Everything Qt keeps for itself in the user's settings, as key = value lines.
    static QStringList qtSettings() {
        QSettings qt(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("QtProject"));
        QStringList lines;
        for (const QString& key : qt.allKeys()) lines << key + " = " + qt.value(key).toString();
        return lines;
    }

private slots:
    void initTestCase() {
        qputenv("XDG_CONFIG_HOME", home.path().toLocal8Bit());  // before the first QSettings
    }

    void leavesNoSettings() {
        const QStringList before = qtSettings();
        QTemporaryDir target;
        const QString wanted = target.filePath("transcript.txt");
        // As a user does: the whole path typed into the name field, then Enter.
        QTimer::singleShot(200, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            auto* name = dialog ? dialog->findChild<QLineEdit*>("fileNameEdit") : nullptr;
            if (!name) {
                if (dialog) dialog->reject();  // fails the comparison below
                return;
            }
            name->setText(wanted);
            QTest::keyClick(name, Qt::Key_Return);
        });
        QCOMPARE(askSaveFileName(nullptr, "Save As"), wanted);
        QCOMPARE(QDir(home.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList());
        QCOMPARE(qtSettings(), before);
    }
};

QTEST_MAIN(SaveDialogTest)
#include "tst_savedialog.moc"
