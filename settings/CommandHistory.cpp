/*
 * Keeps typed commands, and whether to keep them, as two versioned JSON files in one folder.
 * Reading falls back to an empty object when a file is absent or unreadable. Every write goes
 * through write(), which replaces a file whole with owner-only permissions and leaves the reason
 * for a failure in error_.
 */
#include "settings/CommandHistory.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <cstdio>

namespace tolvik {

namespace {

// A file whose "version" differs, or is missing (toInt gives 0), is ignored as unreadable.
constexpr int kVersion = 1;
const QString kHistoryFile = QStringLiteral("command-history.json");
const QString kOptionsFile = QStringLiteral("options.json");

// The object in `path`, or an empty one when there is none or it cannot be read (said on stderr).
QJsonObject readObject(const QString& path) {
    QFile file(path);
    if (!file.exists()) return {};
    QJsonParseError parse{};
    // A failed open leaves a null document, reported the same way as bad JSON.
    const QJsonDocument document = file.open(QIODevice::ReadOnly)
                                       ? QJsonDocument::fromJson(file.readAll(), &parse)
                                       : QJsonDocument();
    const QJsonObject object = document.object();
    if (!document.isObject() || object.value(QStringLiteral("version")).toInt() != kVersion) {
        std::fprintf(stderr, "tolvik: %s cannot be read and is ignored\n", qPrintable(path));
        return {};
    }
    return object;
}

}  // namespace

CommandHistory::CommandHistory(QString folder) : folder_(std::move(folder)) {}

QString CommandHistory::historyPath() const { return QDir(folder_).filePath(kHistoryFile); }

bool CommandHistory::saving(bool fallback) const {
    // A missing file, a missing key or a non-boolean value all give `fallback`.
    const QJsonValue value = readObject(QDir(folder_).filePath(kOptionsFile))
                                 .value(QStringLiteral("saveCommandHistory"));
    return value.isBool() ? value.toBool() : fallback;
}

bool CommandHistory::setSaving(bool on) {
    // The options file is rewritten with only these two keys, so any other key it held is lost.
    const QJsonObject options{{QStringLiteral("version"), kVersion},
                              {QStringLiteral("saveCommandHistory"), on}};
    bool written = write(QDir(folder_).filePath(kOptionsFile), QJsonDocument(options).toJson());
    // Turning saving off deletes the saved commands. A failed delete makes the call return false
    // even when the options were written, and its message replaces any from write().
    if (!on && QFile::exists(historyPath()) && !QFile::remove(historyPath())) {
        error_ = QStringLiteral("%1 could not be deleted").arg(historyPath());
        written = false;
    }
    return written;
}

QStringList CommandHistory::load() const {
    QStringList items;
    // Entries that are not strings are skipped, and the rest keep their order.
    for (const QJsonValue item :
         readObject(historyPath()).value(QStringLiteral("commands")).toArray())
        if (item.isString()) items << item.toString();
    return items;
}

bool CommandHistory::save(const QStringList& items) {
    QJsonArray kept;
    for (const QString& item : items)
        if (!item.startsWith(u' ')) kept.append(item);
    while (kept.size() > kLimit) kept.removeFirst();
    const QJsonObject history{{QStringLiteral("version"), kVersion},
                              {QStringLiteral("commands"), kept}};
    return write(historyPath(), QJsonDocument(history).toJson(QJsonDocument::Compact));
}

// Whole or not at all, and for the user's eyes only from the first byte.
bool CommandHistory::write(const QString& path, const QByteArray& content) {
    if (!QDir().mkpath(folder_)) {
        error_ = QStringLiteral("the folder %1 could not be made").arg(folder_);
        return false;
    }
    // QSaveFile replaces `path` only at commit(), so a failure at any step leaves the old file
    // untouched. The permissions are set before any content is written.
    QSaveFile file(path);
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(content) == content.size() && file.commit();
    if (!written) error_ = QStringLiteral("%1: %2").arg(path, file.errorString());
    return written;
}

}  // namespace tolvik
