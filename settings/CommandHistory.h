#pragma once

#include <QString>
#include <QStringList>

namespace tolvik {

// What the user asked to keep between runs, in one folder of their own (the configuration
// folder): whether "Save Command History" is checked, and while it is, the command line's
// history. Files are written whole or not at all, readable by the user only.
//
// Never keeps a line that begins with a space (the shells' way to keep a password out of a
// history), and at most kLimit items, the newest.
class CommandHistory {
public:
    static constexpr qsizetype kLimit = 10000;

    explicit CommandHistory(QString folder);

    // The check box's state as the user left it; `fallback` when never saved.
    bool saving(bool fallback) const;
    // Remembers the check box; unchecked, the history file goes at once. False when the folder
    // could not be written (`error()` says why).
    bool setSaving(bool on);
    // The items saved, oldest first; none when there is no file. A file that cannot be read
    // is ignored, with a line on stderr.
    QStringList load() const;
    // Writes `items` (oldest first) as the history, leaving out what must not be kept. False
    // when it could not be written (`error()` says why).
    bool save(const QStringList& items);
    QString error() const { return error_; }
    QString historyPath() const;

private:
    bool write(const QString& path, const QByteArray& content);

    QString folder_;
    QString error_;
};

}  // namespace tolvik
