#include "transcript/TranscriptSaver.h"

#include <QElapsedTimer>

namespace tolvik {
namespace {
// Characters encoded and written at a time, and the time one turn of the event loop may take.
constexpr qsizetype kSlice = qsizetype(4) << 20;
constexpr qint64 kTurnNs = 15'000'000;
}  // namespace

TranscriptSaver::TranscriptSaver(TextSnapshot snapshot, const QString& path, QObject* parent)
    : QObject(parent), snapshot_(std::move(snapshot)), file_(path) {
    slices_.setSingleShot(true);
    connect(&slices_, &QTimer::timeout, this, &TranscriptSaver::writeOn);
}

void TranscriptSaver::start() {
    if (!file_.open(QIODevice::WriteOnly)) {
        const QString error = file_.errorString();
        QTimer::singleShot(0, this, [this, error] { emit finished(false, error); });
        return;
    }
    slices_.start(0);
}

void TranscriptSaver::cancel() {
    slices_.stop();
    if (file_.isOpen()) {
        file_.cancelWriting();
        file_.commit();  // cancelled: removes what was written, keeps an older file
    }
    emit cancelled();
}

double TranscriptSaver::progress() const {
    return snapshot_.length() ? double(written_) / double(snapshot_.length()) : 1.0;
}

void TranscriptSaver::writeOn() {
    QElapsedTimer clock;
    clock.start();
    while (written_ < snapshot_.length() && clock.nsecsElapsed() < kTurnNs) {
        const qsizetype to = std::min(snapshot_.length(), written_ + kSlice);
        const QByteArray bytes = encoder_.encode(snapshot_.part(written_, to, scratch_));
        if (file_.write(bytes) != bytes.size()) return fail(file_.errorString());
        written_ = to;
    }
    if (written_ < snapshot_.length()) {
        emit progressed(progress());
        slices_.start(0);
        return;
    }
    if (!file_.commit()) return fail(file_.errorString());
    emit finished(true, {});
}

void TranscriptSaver::fail(const QString& error) {
    file_.cancelWriting();
    file_.commit();
    emit finished(false, error);
}

}  // namespace tolvik
