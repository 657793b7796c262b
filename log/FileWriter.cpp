#include "log/FileWriter.h"

namespace tolvik {

namespace {

// Written chunks kept for reuse: a fresh buffer for every chunk would cost the memory's first
// touch each time.
constexpr size_t kSpares = 4;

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
