/*
 * Writes a TextSnapshot to a QSaveFile in slices, each run of writeOn() driven by a single-shot
 * zero timer so that the event loop runs between turns. start() opens the file and arms the timer.
 * Each turn walks the stretches, keeping its place in stretch_ and offset_, and writes received
 * stretches as raw bytes and typed ones re-encoded, counting characters the encoding cannot hold.
 * Only the final commit makes the file appear, while cancel() and fail() discard what was written.
 */
#include "transcript/TranscriptSaver.h"

#include <QElapsedTimer>
#include <QStringEncoder>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvik {
namespace {
// Bytes written at a time.
constexpr qsizetype kSlice = qsizetype(4) << 20;
}  // namespace

TranscriptSaver::TranscriptSaver(TextSnapshot snapshot, const QString& path, QObject* parent)
    : QObject(parent), snapshot_(std::move(snapshot)), file_(path) {
    slices_.setSingleShot(true);
    connect(&slices_, &QTimer::timeout, this, &TranscriptSaver::writeOn);
}

void TranscriptSaver::start() {
    if (!file_.open(QIODevice::WriteOnly)) {
        const QString error = file_.errorString();
        // A failed open is reported through a queued call, so that finished() comes after start()
        // returns, as every other outcome does.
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
    // An empty snapshot counts as done rather than dividing by zero.
    return snapshot_.size() ? double(written_) / double(snapshot_.size()) : 1.0;
}

void TranscriptSaver::writeOn() {
    QElapsedTimer clock;
    clock.start();
    const auto& stretches = snapshot_.stretches();
    // A slice a turn at least, more while the turn lasts.
    while (stretch_ < stretches.size()) {
        const TextSnapshot::Stretch& stretch = stretches[stretch_];
        // A 10 MiB stretch goes out as 4, 4 and 2 MiB, and offset_ lets the next turn resume
        // inside it.
        const qsizetype take = std::min(kSlice, stretch.length - offset_);
        if (!(stretch.added
                  ? writeTyped(stretch.from + offset_, take)
                  : writeBytes(snapshot_.received().sliced(stretch.from + offset_, take))))
            return fail(file_.errorString());
        offset_ += take;
        // Bytes and typed units are counted alike, matching snapshot_.size(), so progress reaches
        // exactly 1.0.
        written_ += take;
        if (offset_ == stretch.length) {
            ++stretch_;
            offset_ = 0;
        }
        // The clock is checked only after a write, so even a turn limit of 0 writes one slice per
        // turn.
        if (clock.nsecsElapsed() >= turnNs_) break;
    }
    if (stretch_ < stretches.size()) {
        emit progressed(progress());  // may run events, and a Cancel among them
        // If a Cancel ran during progressed(), the file is closed and the timer is not restarted.
        if (file_.isOpen()) slices_.start(0);
        return;
    }
    if (!file_.commit()) return fail(file_.errorString());
    emit finished(true, unencodable_ == 0 ? QString() : unencodableNote());
}

QString TranscriptSaver::unencodableNote() const {
    const QString name = snapshot_.encoding().menuText().remove(u'&');
    return unencodable_ == 1
               ? QStringLiteral("One typed character that %1 cannot hold was written as UTF-8.")
                     .arg(name)
               : QStringLiteral("%1 typed characters that %2 cannot hold were written as UTF-8.")
                     .arg(unencodable_)
                     .arg(name);
}

bool TranscriptSaver::writeBytes(QByteArrayView bytes) {
    return file_.write(bytes.data(), bytes.size()) == bytes.size();
}

// What the user typed, in the encoding chosen; a character it cannot hold goes as UTF-8 (a pair
// of surrogates whole), and is counted.
bool TranscriptSaver::writeTyped(qsizetype from, qsizetype length) {
    // The buffer is reused for every typed slice, so it is emptied before each one is encoded into
    // it.
    bytes_.clear();
    unencodable_ += snapshot_.encoding().encodeOrUtf8(snapshot_.added().sliced(from, length), bytes_);
    return writeBytes(bytes_);
}

void TranscriptSaver::fail(const QString& error) {
    if (file_.isOpen()) {
        file_.cancelWriting();
        file_.commit();
    }
    emit finished(false, error);
}

}  // namespace tolvik
