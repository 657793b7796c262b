#include "transcript/SaveDialog.h"

#include <QFileDialog>
#include <QSettings>
#include <QTemporaryDir>

namespace tolvik {

QString askSaveFileName(QWidget* parent, const QString& caption) {
    const QTemporaryDir settings;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
    QString chosen;
    {
        QFileDialog dialog(parent, caption);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(
            {QFileDialog::tr("Text files (*.txt)"), QFileDialog::tr("All files (*)")});
        if (dialog.exec() == QDialog::Accepted) chosen = dialog.selectedFiles().value(0);
    }  // the dialog writes its settings as it goes, before the folder does
    return chosen;
}

}  // namespace tolvik
