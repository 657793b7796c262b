#include "transcript/SaveDialog.h"

#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>

namespace tolvik {

QString askSaveFileName(QWidget* parent, const QString& caption) {
    // Qt's own dialog: a native one may keep a list of recent files of its own. Its settings go
    // to a folder that goes with it; nothing else here uses QSettings. (On Windows its native
    // format is the registry, which a path does not move.)
    const QTemporaryDir settings;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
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
