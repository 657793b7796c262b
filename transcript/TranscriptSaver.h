#pragma once

#include <QObject>
#include <QSaveFile>
#include <QTimer>

#include "transcript/TranscriptModel.h"

namespace tolvik {

// Writes a snapshot of the transcript to a file as UTF-8 (text received as valid UTF-8 goes out
// byte for byte as it came), a slice at a time between events, so that arrivals go on while it
// writes. Through QSaveFile: the file appears whole when the last byte is written, or not at all
// (cancelled, a failed write, a full disk), and an older file of that name stays until then.
class TranscriptSaver : public QObject {
    Q_OBJECT
public:
    TranscriptSaver(TextSnapshot snapshot, const QString& path, QObject* parent = nullptr);

    // Opens the file and starts writing; finished() follows, always from the event loop.
    void start();
    // Stops, and leaves no file (an older one stays as it was); cancelled() follows at once,
    // finished() never.
    void cancel();
    double progress() const;

signals:
    void progressed(double done);
    // `error` says why not, when not saved.
    void finished(bool saved, const QString& error);
    void cancelled();

private:
    void writeOn();
    void fail(const QString& error);

    TextSnapshot snapshot_;
    QSaveFile file_;
    qsizetype written_ = 0;  // characters
    QString scratch_;
    QByteArray bytes_;
    QTimer slices_;
};

}  // namespace tolvik
