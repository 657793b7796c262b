#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace tolvik {

// The desktop's file dialog for saving, with nothing of it kept: Qt's dialog stores its history
// and last folder in the user's settings when it closes, and this program stores nothing, so
// while it is open its settings go to a folder of its own that goes with it. The chosen path,
// or an empty one.
QString askSaveFileName(QWidget* parent, const QString& caption);

// The same dialog, asked more: a suggested name, file types of the caller's, and whether it asks
// before a file is replaced. The dialog opens in the folder last chosen in it during this run.
struct SaveQuestion {
    QString caption;
    QString name;  // suggested
    QStringList filters{QStringLiteral("Text files (*.txt)"), QStringLiteral("All files (*)")};
    // Each filter gives a name without a suffix its own ("*.log"), and choosing another type
    // changes the suffix of the name typed.
    bool suffixFromFilter = false;
    bool confirmOverwrite = true;
};
struct SaveAnswer {
    QString path;  // empty: cancelled
    int filter = 0;  // the index of the file type chosen
};
SaveAnswer askSaveFile(QWidget* parent, const SaveQuestion& question);

}  // namespace tolvik
