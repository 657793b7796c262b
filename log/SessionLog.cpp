#include "log/SessionLog.h"

#include <QDateTime>
#include <cstring>
#include <algorithm>
#include <utility>

#include "encoding/Encoding.h"
#include "log/FileWriter.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tolvik {

namespace {

// What is gathered goes to the writer in chunks of this size: a flood costs a hand-over and a
// write call per chunk.
constexpr qsizetype kChunk = 256 * 1024;
// What is gathered waits at most this long, which keeps the file within one second of the
// session even when the event loop is busy.
constexpr int kFlushMs = 500;

constexpr char kHex[] = "0123456789ABCDEF";

// A received line longer than this (as written) goes to the file in parts of this length: a
// stream without line breaks neither fills memory nor stays out of the file.
constexpr qsizetype kLongestLine = 64 * 1024;

// Whether `c` goes into the file as it is. A surrogate is decided by its pair.
bool plain(char16_t c) {
    if (c >= 0x20 && c < 0x7F) return true;
    if (c < 0xA0) return c == u'\t';
    return c != 0x2028 && c != 0x2029 && !QChar::isSurrogate(c);
}

// Whether a received byte below 80 goes into the file as it is.
bool printable(uchar byte) { return (byte >= 0x20 && byte < 0x7F) || byte == '\t'; }

// Copies around the cache: the gathered chunks are not read again on this thread, and the writer
// reads them long after, so stores that do not first read each line in save a pass over memory.
// The copy of a raw flood took a quarter less time on the window's thread (5.2 ms a 64 MiB, not
// 7.1; medians of 6 runs).
void copyPast(char* to, const char* from, qsizetype n) {
#if defined(__SSE2__)
    if (n < 4096) {  // a line of a text log: where it goes is in the cache anyway
        std::memcpy(to, from, size_t(n));
        return;
    }
    for (; n > 0 && (reinterpret_cast<quintptr>(to) & 15); --n) *to++ = *from++;
    for (; n >= 64; n -= 64, to += 64, from += 64) {
        for (int k = 0; k < 64; k += 16)
            _mm_stream_si128(reinterpret_cast<__m128i*>(to + k),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
    }
    _mm_sfence();
#endif
    std::memcpy(to, from, size_t(n));
}

void appendByteEscape(QByteArray& out, uchar byte) {
    out.append("\\x").append(kHex[byte >> 4]).append(kHex[byte & 0xF]);
}

// A character that does not go as it is: by the byte it stands for, or by its code.
void appendEscape(QByteArray& out, char16_t c) {
    if (c < 0x80) return appendByteEscape(out, uchar(c));
    if (isRawByte(QChar(c))) return appendByteEscape(out, rawByteValue(QChar(c)));
    out.append("\\u");
    for (int shift = 12; shift >= 0; shift -= 4) out.append(kHex[(c >> shift) & 0xF]);
}

// The character of `byte` in an 8-bit encoding (0 for none).
void appendCharacter(QByteArray& out, char16_t c, uchar byte) {
    if (c == 0) {
        appendByteEscape(out, byte);
    } else if (!plain(c)) {
        appendEscape(out, c);
    } else if (c < 0x800) {
        out.append(char(0xC0 | c >> 6)).append(char(0x80 | (c & 0x3F)));
    } else {
        out.append(char(0xE0 | c >> 12)).append(char(0x80 | (c >> 6 & 0x3F)));
        out.append(char(0x80 | (c & 0x3F)));
    }
}

// One well-formed UTF-8 sequence, as it came unless it is a character to escape: a C1 control
// (C2 80 to C2 9F), a line or paragraph separator (E2 80 A8, E2 80 A9).
void appendUtf8(QByteArray& out, QByteArrayView sequence) {
    const auto at = [&](qsizetype k) { return uchar(sequence[k]); };
    if (sequence.size() == 2 && at(0) == 0xC2 && at(1) < 0xA0) {
        appendEscape(out, at(1));
        return;
    }
    if (sequence.size() == 3 && at(0) == 0xE2 && at(1) == 0x80 && (at(2) | 1) == 0xA9) {
        appendEscape(out, char16_t(0x2000 | (at(2) & 0x3F)));
        return;
    }
    out.append(sequence);
}

// Appends `text` as UTF-8 with the escapes the header describes.
void appendEscaped(QByteArray& out, QStringView text) {
    const qsizetype n = text.size();
    qsizetype run = 0;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = text[i].unicode();
        if (plain(c)) {
            ++i;
            continue;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            i += 2;
            continue;
        }
        out.append(text.sliced(run, i - run).toUtf8());
        appendEscape(out, c);
        run = ++i;
    }
    out.append(text.sliced(run).toUtf8());
}

}  // namespace

SessionLog::SessionLog(QObject* parent) : QObject(parent), encoding_(&utf8()) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kFlushMs);
    connect(&flushTimer_, &QTimer::timeout, this, &SessionLog::handOver);
}

SessionLog::~SessionLog() { stop(); }

bool SessionLog::start(const QString& path, Kind kind, bool append, QString* error) {
    stop();
    path_ = path;
    const quint64 session = ++session_;
    auto writer = std::make_unique<FileWriter>([this, session] {
        QMetaObject::invokeMethod(
            this, [this, session] { writerFailed(session); }, Qt::QueuedConnection);
    });
    // Never QIODevice::Text: the lines end in LF on Windows too.
    const QIODevice::OpenMode mode =
        QIODevice::WriteOnly | (append ? QIODevice::Append : QIODevice::Truncate);
    if (!writer->open(path, mode, error)) return false;
    writer_ = std::move(writer);
    buffer_ = writer_->spare(kChunk);
    kind_ = kind;
    active_ = true;
    return true;
}

void SessionLog::stop() {
    if (!active_) return;
    if (kind_ == Kind::Text) endReceived();
    const QString error = end();
    // Told from the event loop, as a failure found by the writer is.
    if (!error.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, error] { emit failed(error); }, Qt::QueuedConnection);
    }
}

void SessionLog::abandon(const QString& reason) {
    if (!active_) return;
    end();
    QMetaObject::invokeMethod(
        this, [this, reason] { emit failed(reason); }, Qt::QueuedConnection);
}

void SessionLog::setEncoding(const Encoding& encoding) { encoding_ = &encoding; }

void SessionLog::setTimeZone(const QTimeZone& zone) {
    zone_ = zone;
    stamp_.clear();
}

void SessionLog::connected(const QString& host, quint16 port, qint64 msecsSinceEpoch) {
    if (!active_ || kind_ != Kind::Text) return;
    endReceived();
    QByteArray text = "connected to ";
    const bool address6 = host.contains(u':') && !host.startsWith(u'[');
    appendEscaped(text, address6 ? u'[' + host + u']' : host);
    text.append(':').append(QByteArray::number(port));
    writeLine(msecsSinceEpoch, '*', text);
}

void SessionLog::received(QByteArrayView bytes, qint64 msecsSinceEpoch) {
    if (!active_ || bytes.isEmpty()) return;
    if (kind_ == Kind::Raw) {
        put(bytes);
        return;
    }
    QByteArray joined;
    QByteArrayView in = bytes;
    if (!waiting_.isEmpty()) {
        joined = std::move(waiting_);
        joined.append(bytes);
        in = joined;
    }
    const qsizetype used = takeBytes(in, msecsSinceEpoch, true);
    if (active_) waiting_ = in.sliced(used).toByteArray();
}

void SessionLog::sent(QStringView line, qint64 msecsSinceEpoch) {
    if (!active_ || kind_ != Kind::Text) return;
    QByteArray text;
    appendEscaped(text, line);
    writeLine(msecsSinceEpoch, '>', text);
}

void SessionLog::closed(qint64 msecsSinceEpoch) {
    if (!active_) return;
    if (kind_ == Kind::Text) {
        endReceived();
        writeLine(msecsSinceEpoch, '*', "closed");
    }
    handOver();  // all of the connection on its way to the file now
}

// Received bytes onto the line being read, each line break writing the line; returns how many
// were taken. They are read as Encoding::decode() reads them, by the same sequences and tables,
// but straight into UTF-8 in one pass: a character of UTF-8 goes through as it came. With
// `more`, a UTF-8 sequence that the end cuts short is left for the next read.
qsizetype SessionLog::takeBytes(QByteArrayView in, qint64 ms, bool more) {
    const qsizetype n = in.size();
    qsizetype i = 0;
    if (crPending_ && n > 0) {
        crPending_ = false;
        if (in[0] == '\n') i = 1;
    }
    while (i < n) {
        if (lineOpen_ && lineText_.size() >= kLongestLine) {
            endLine();
            if (!active_) return n;
        }
        openLine(ms);
        const qsizetype stop = std::min(n, i + std::max<qsizetype>(0, kLongestLine - lineText_.size()));
        qsizetype run = i;
        while (run < stop && printable(uchar(in[run]))) ++run;
        lineText_.append(in.sliced(i, run - i));
        i = run;
        if (i == n) break;
        if (i == stop) continue;  // the line is full: written above, the rest a line of its own
        const uchar byte = uchar(in[i]);
        if (byte == '\r' || byte == '\n') {
            endLine();
            if (!active_) return n;  // the write failed
            if (byte == '\r' && i + 1 == n) crPending_ = true;
            if (byte == '\r' && i + 1 < n && in[i + 1] == '\n') ++i;
            ++i;
        } else if (byte < 0x80) {
            appendByteEscape(lineText_, byte);
            ++i;
        } else if (encoding_->singleByte()) {
            appendCharacter(lineText_, encoding_->character(byte), byte);
            ++i;
        } else {
            const int length = utf8SequenceLength(in, i);
            if (length < 0 && more) return i;
            if (length <= 0) {
                appendByteEscape(lineText_, byte);
                ++i;
            } else {
                appendUtf8(lineText_, in.sliced(i, length));
                i += length;
            }
        }
    }
    return n;
}

void SessionLog::openLine(qint64 ms) {
    if (lineOpen_) return;
    lineOpen_ = true;
    lineTime_ = ms;
}

void SessionLog::endLine() {
    writeLine(lineTime_, '<', lineText_);
    lineOpen_ = false;
    lineText_.resize(0);
}

// Ends what was received: a sequence still waiting is bytes that no character finished, and an
// unfinished line is written as it is.
void SessionLog::endReceived() {
    if (!waiting_.isEmpty()) {
        takeBytes(std::exchange(waiting_, {}), lineTime_, false);
        if (!active_) return;
    }
    if (lineOpen_) endLine();
    crPending_ = false;
}

void SessionLog::writeLine(qint64 ms, char mark, QByteArrayView text) {
    if (!active_) return;
    updateStamp(ms);
    const int milli = int(ms - stampSecond_ * 1000);
    const char tail[] = {char('0' + milli / 100),
                         char('0' + milli / 10 % 10),
                         char('0' + milli % 10),
                         ' ',
                         mark,
                         ' '};
    put(stamp_);
    put(QByteArrayView(tail, text.isEmpty() ? 5 : 6));
    put(text);
    put("\n");
}

// The stamp of the second of `ms`: "yyyy-MM-dd HH:mm:ss.", the milliseconds to follow.
void SessionLog::updateStamp(qint64 ms) {
    const qint64 second = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    if (!stamp_.isEmpty() && second == stampSecond_) return;
    const QDateTime at = zone_ ? QDateTime::fromMSecsSinceEpoch(second * 1000, *zone_)
                               : QDateTime::fromMSecsSinceEpoch(second * 1000);
    stamp_ = at.toString(u"yyyy-MM-dd HH:mm:ss.").toLatin1();
    stampSecond_ = second;
}

// Gathers `bytes` into chunks of kChunk, each handed to the writer once full; what is left goes
// within the timer's wait.
void SessionLog::put(QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const qsizetype take = std::min(kChunk - buffer_.size(), bytes.size());
        const qsizetype at = buffer_.size();
        buffer_.resize(at + take);  // within the chunk's room
        copyPast(buffer_.data() + at, bytes.data(), take);
        bytes = bytes.sliced(take);
        if (buffer_.size() == kChunk) handOver();
    }
    if (!buffer_.isEmpty() && !flushTimer_.isActive()) flushTimer_.start();
}

void SessionLog::handOver() {
    flushTimer_.stop();
    if (!writer_ || buffer_.isEmpty()) return;
    QByteArray full = std::exchange(buffer_, writer_->spare(kChunk));
    writer_->write(std::move(full));
}

// Writes what is gathered and closes the file. Returns why a write failed, or empty.
QString SessionLog::end() {
    handOver();
    const QString error = writer_->finish();
    writer_.reset();
    reset();
    return error;
}

void SessionLog::writerFailed(quint64 session) {
    if (!active_ || session != session_) return;  // stopped already, and told then
    emit failed(end());
}

void SessionLog::reset() {
    active_ = false;
    flushTimer_.stop();
    buffer_ = QByteArray();
    lineOpen_ = false;
    lineText_.clear();
    waiting_.clear();
    crPending_ = false;
}

}  // namespace tolvik
