#include "transcript/SaveDialog.h"

#include <QFileDialog>
#include <QHash>
#include <QSettings>
#include <QTemporaryDir>

namespace tolvik {

namespace {

#ifdef Q_OS_WIN
// On Windows the dialog's settings go to the registry (HKCU\Software\QtProject), which no path
// moves: what it leaves there is put back as it was, and nothing is left where nothing was.
class RegistryKept {
public:
    RegistryKept() {
        QSettings qt(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("QtProject"));
        empty_ = qt.allKeys().isEmpty();
        qt.beginGroup(kGroup);
        for (const QString& key : qt.allKeys()) before_.insert(key, qt.value(key));
    }
    ~RegistryKept() {
        QSettings qt(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("QtProject"));
        if (empty_) {
            qt.remove(QString());
            return;
        }
        qt.remove(kGroup);
        qt.beginGroup(kGroup);
        for (auto it = before_.cbegin(); it != before_.cend(); ++it)
            qt.setValue(it.key(), it.value());
    }

private:
    static inline const QString kGroup = QStringLiteral("FileDialog");
    bool empty_ = true;
    QHash<QString, QVariant> before_;
};
#endif

}  // namespace

QString askSaveFileName(QWidget* parent, const QString& caption) {
    // Qt's own dialog: a native one may keep a list of recent files of its own. Its settings go
    // to a folder that goes with it; nothing else here uses QSettings.
    const QTemporaryDir settings;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
#ifdef Q_OS_WIN
    const RegistryKept registry;
#endif
    QString chosen;
    {
        QFileDialog dialog(parent, caption);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(
            {QFileDialog::tr("Text files (*.txt)"), QFileDialog::tr("All files (*)")});
        if (dialog.exec() == QDialog::Accepted) chosen = dialog.selectedFiles().value(0);
    }  // the dialog writes its settings as it goes, before the folder does
    return chosen;
}

}  // namespace tolvik
