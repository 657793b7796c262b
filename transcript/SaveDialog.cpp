#include "transcript/SaveDialog.h"

#include <QFileDialog>
#include <QHash>
#include <QLineEdit>
#include <QRegularExpression>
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

// The folder of the last file chosen, for the next dialog of this run.
QString& lastFolder() {
    static QString folder;
    return folder;
}

// "log" of "Raw log (*.log)"; empty for a filter of no one suffix.
QString suffixOf(const QString& filter) {
    static const QRegularExpression pattern(QStringLiteral("\\(\\*\\.(\\w+)\\)$"));
    return pattern.match(filter).captured(1);
}

// A name typed with one filter's suffix takes the suffix of the filter chosen.
void followFilters(QFileDialog& dialog, const QStringList& filters) {
    dialog.setDefaultSuffix(suffixOf(filters.value(0)));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, filters](
                                                                          const QString& chosen) {
        const QString suffix = suffixOf(chosen);
        dialog.setDefaultSuffix(suffix);
        auto* edit = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!edit || suffix.isEmpty()) return;
        const QString name = edit->text();
        for (const QString& filter : filters) {
            const QString other = suffixOf(filter);
            if (!other.isEmpty() && name.endsWith(u'.' + other, Qt::CaseInsensitive)) {
                edit->setText(name.chopped(other.size()) + suffix);
                return;
            }
        }
    });
}

}  // namespace

QString askSaveFileName(QWidget* parent, const QString& caption) {
    SaveQuestion question;
    question.caption = caption;
    return askSaveFile(parent, question).path;
}

SaveAnswer askSaveFile(QWidget* parent, const SaveQuestion& question) {
    // Qt's own dialog: a native one may keep a list of recent files of its own. Its settings go
    // to a folder that goes with it; nothing else here uses QSettings.
    const QTemporaryDir settings;
    for (const QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, settings.path());
#ifdef Q_OS_WIN
    const RegistryKept registry;
#endif
    SaveAnswer answer;
    {
        QFileDialog dialog(parent, question.caption);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::DontConfirmOverwrite, !question.confirmOverwrite);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilters(question.filters);
        if (!lastFolder().isEmpty()) dialog.setDirectory(lastFolder());
        if (question.suffixFromFilter) followFilters(dialog, question.filters);
        if (!question.name.isEmpty()) dialog.selectFile(question.name);
        if (dialog.exec() == QDialog::Accepted) {
            answer.path = dialog.selectedFiles().value(0);
            answer.filter = std::max<int>(0, question.filters.indexOf(dialog.selectedNameFilter()));
            lastFolder() = QFileInfo(answer.path).absolutePath();
        }
    }  // the dialog writes its settings as it goes, before the folder does
    return answer;
}

}  // namespace tolvik
