#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvik {

// Writes chunks of bytes to a file on a thread of its own, in the order they were given, so that
// the thread handing them over pays for the handing over only, never for the disk. A write that
// fails ends the writing: what follows is dropped, and finish() tells why.
class FileWriter {
public:
    // Bytes queued and not yet written past which write() waits: a disk slower than what comes
    // holds the caller back rather than filling memory.
    static constexpr qsizetype kQueueLimit = 64 * 1024 * 1024;

    // `failed` runs on the writer's thread, once, when a write fails.
    explicit FileWriter(std::function<void()> failed);
    // Writes what is queued and closes the file (finish()).
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    // Opens `path` and starts writing to it; false with the reason in `error` when given.
    bool open(const QString& path, QIODevice::OpenMode mode, QString* error);
    // Queues `chunk` to be written after what came before.
    void write(QByteArray chunk);
    // An empty buffer for the next chunk: one written before, when there is one to reuse, or a
    // new one with room for `capacity` bytes.
    QByteArray spare(qsizetype capacity);
    // Waits until everything queued is written, then closes the file. The reason a write failed,
    // or empty.
    QString finish();

private:
    void run();

    QFile file_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable work_;  // to the writer: a chunk, or the end
    std::condition_variable room_;  // to write(): the queue shrank
    std::deque<QByteArray> queue_;
    qsizetype queued_ = 0;  // bytes in the queue and being written
    bool ending_ = false;
    std::vector<QByteArray> spares_;
    // The writer's own until it ends.
    QString error_;
    std::function<void()> failed_;
};

}  // namespace tolvik
