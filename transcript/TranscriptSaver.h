#pragma once

#include <QObject>
#include <QSaveFile>
#include <QTimer>

#include "transcript/TranscriptModel.h"

namespace tolvik {

// Writes a snapshot of the transcript to a file, a slice at a time between events, so that
// arrivals go on while it writes: the received bytes exactly as they came, and what the user typed
// in the encoding chosen (a character it cannot hold as UTF-8, which finished() then tells).
// Through QSaveFile: the file appears whole when the last byte is written, or not at all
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
    // How long one turn of the event loop may write (15 ms unless set); at 0, one slice of 4 MiB
    // a turn, as a slow disk would go.
    void setTurnLimit(qint64 nanoseconds) { turnNs_ = nanoseconds; }

signals:
    void progressed(double done);
    // `error` says why not, when not saved; when saved, it is a note on how, or empty.
    void finished(bool saved, const QString& error);
    void cancelled();

private:
    void writeOn();
    bool writeBytes(QByteArrayView bytes);
    bool writeTyped(qsizetype from, qsizetype length);
    void fail(const QString& error);
    QString unencodableNote() const;

    TextSnapshot snapshot_;
    QSaveFile file_;
    size_t stretch_ = 0;     // the stretch being written
    qsizetype offset_ = 0;   // into it
    qint64 turnNs_ = 15'000'000;
    qsizetype written_ = 0;  // of the snapshot's size
    qsizetype unencodable_ = 0;
    QByteArray bytes_;
    QTimer slices_;
};

}  // namespace tolvik
