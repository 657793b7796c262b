#include "log/FileWriter.h"

#ifdef Q_OS_WIN
#include <windows.h>
#elif defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace tolvik {

namespace {

// Written chunks kept for reuse (16 MiB of them): a fresh buffer for every chunk would cost the
// memory's first touch each time, on the thread that hands the chunks over. A flood of 64 MiB
// logged raw lost about 14 % of its rate with 4 spares, 8 % with 64 (medians of 6 and 12 runs).
constexpr size_t kSpares = 64;

// The writer gives way to the threads that read the socket and draw the window: the file may
// wait (the queue holds 64 MiB), the session should not. On Linux a thread's nice value is its
// own. A flood of 64 MiB logged raw lost 12 % of its rate at the writer's normal priority, 5 %
// at nice 10 (medians of 10 runs each, on two cores shared with the sender).
void giveWay() {
#ifdef Q_OS_WIN
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(Q_OS_LINUX)
    setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#endif
}

}  // namespace

FileWriter::FileWriter(std::function<void()> failed) : failed_(std::move(failed)) {}

FileWriter::~FileWriter() { finish(); }

bool FileWriter::open(const QString& path, QIODevice::OpenMode mode, QString* error) {
    file_.setFileName(path);
    // Unbuffered: the chunks are the buffer, and a QFile buffer would only copy them once more.
    if (!file_.open(mode | QIODevice::Unbuffered)) {
        if (error) *error = file_.errorString();
        return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
}

void FileWriter::write(QByteArray chunk) {
    if (chunk.isEmpty()) return;
    std::unique_lock lock(mutex_);
    room_.wait(lock, [this] { return queued_ < kQueueLimit; });
    queued_ += chunk.size();
    queue_.push_back(std::move(chunk));
    work_.notify_one();
}

QByteArray FileWriter::spare(qsizetype capacity) {
    {
        const std::lock_guard lock(mutex_);
        if (!spares_.empty()) {
            QByteArray reused = std::move(spares_.back());
            spares_.pop_back();
            return reused;
        }
    }
    QByteArray fresh;
    fresh.reserve(capacity);
    return fresh;
}

QString FileWriter::finish() {
    if (thread_.joinable()) {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
            work_.notify_one();
        }
        thread_.join();
    }
    file_.close();
    return error_;
}

void FileWriter::run() {
    giveWay();
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return !queue_.empty() || ending_; });
        if (queue_.empty()) return;
        QByteArray chunk = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (error_.isEmpty() && file_.write(chunk) != chunk.size()) {
            error_ = file_.errorString();
            if (error_.isEmpty()) error_ = QStringLiteral("The file could not be written.");
            failed_();
        }
        const qsizetype size = chunk.size();
        const bool own = chunk.isDetached();
        chunk.resize(0);  // keeps the capacity of a buffer of its own
        lock.lock();
        queued_ -= size;
        if (own && spares_.size() < kSpares) spares_.push_back(std::move(chunk));
        room_.notify_all();
    }
}

}  // namespace tolvik
