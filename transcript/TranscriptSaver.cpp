#include "transcript/TranscriptSaver.h"

#include <QElapsedTimer>
#include <QStringEncoder>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvik {
namespace {
// Characters encoded and written at a time, and the time one turn of the event loop may take.
constexpr qsizetype kSlice = qsizetype(4) << 20;
constexpr qint64 kTurnNs = 15'000'000;

// How many characters from the start of `text` are ASCII.
qsizetype asciiPrefix(QStringView text) {
    const char16_t* p = text.utf16();
    qsizetype i = 0;
#if defined(__SSE2__)
    const __m128i high = _mm_set1_epi16(short(0xFF80));
    for (; text.size() - i >= 8; i += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(chars, high), _mm_setzero_si128())) !=
            0xFFFF)
            break;
    }
#endif
    while (i < text.size() && p[i] < 0x80) ++i;
    return i;
}

// `text` as UTF-8 at `out` (room for three bytes a character); returns the end. ASCII, most of a
// transcript, is narrowed eight characters at a time; the rest goes through Qt's encoder, a run
// at a time (a run never cuts a surrogate pair: both halves are not ASCII).
char* toUtf8(QStringView text, char* out) {
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    for (qsizetype at = 0; at < text.size();) {
        const qsizetype ascii = asciiPrefix(text.sliced(at));
        const char16_t* p = text.utf16() + at;
        qsizetype i = 0;
#if defined(__SSE2__)
        for (; ascii - i >= 8; i += 8) {
            const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(chars, chars));
        }
#endif
        for (; i < ascii; ++i) out[i] = char(p[i]);
        out += ascii;
        at += ascii;
        qsizetype run = 0;
        while (at + run < text.size() && text[at + run].unicode() >= 0x80) ++run;
        if (run) out = encoder.appendToBuffer(out, text.sliced(at, run));
        at += run;
    }
    return out;
}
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
        qsizetype to = std::min(snapshot_.length(), written_ + kSlice);
        QStringView part = snapshot_.part(written_, to, scratch_);
        if (to < snapshot_.length() && part.back().isHighSurrogate()) {  // the pair goes whole
            --to;
            part.chop(1);
        }
        // Into one buffer, used again slice after slice: the memory is not asked for anew.
        bytes_.resize(3 * part.size());
        const qsizetype size = toUtf8(part, bytes_.data()) - bytes_.data();
        if (file_.write(bytes_.constData(), size) != size) return fail(file_.errorString());
        written_ = to;
    }
    if (written_ < snapshot_.length()) {
        emit progressed(progress());  // may run events, and a Cancel among them
        if (file_.isOpen()) slices_.start(0);
        return;
    }
    if (!file_.commit()) return fail(file_.errorString());
    emit finished(true, {});
}

void TranscriptSaver::fail(const QString& error) {
    if (file_.isOpen()) {
        file_.cancelWriting();
        file_.commit();
    }
    emit finished(false, error);
}

}  // namespace tolvik
