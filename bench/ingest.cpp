// Ingest benchmark: the real window and socket control taking in a stream from a loopback feeder.
//
//   tolvik_bench [--mib 16,64] [--cases crlf,lf,short,blank,huge,type,key,drip,idle]
//                [--drip-seconds 10]
//   tolvik_bench --mib 64 --cases trickle,start,middle,rearrive
//                               keys in a huge transcript (run only when named)
//   tolvik_bench --mib 1 --cases paste
//                               4 MiB of lines pasted into the command line, a key, Enter: ms
//                               each, and until the server has the last line (when named)
//   tolvik_bench --mib 64,1024 --cases find
//                               ms to search the whole transcript for a needle that is not
//                               there, and for one in its last line, with and without regard
//                               to case (when named)
//   tolvik_bench --mib 1024 --cases save
//                               Save As of the whole transcript to /dev/shm: seconds, MB/s,
//                               and the file exact (when named)
//   tolvik_bench --mib 1024 --cases busy
//                               while lines trickle in, a find of a needle that is nowhere and a
//                               save: ms and the peak memory each adds (when named)
//   tolvik_bench --mib 1024 --cases encoding
//                               with the transcript shown, the encoding switched in the box's
//                               menu to Latin-1 and back to UTF-8: ms until each repaint is
//                               done, then PageUp, Ctrl+End, a letter and an arriving line in
//                               that encoding, ms each (when named)
//   tolvik_bench --mib 64,512 --cases crlf,plain
//                               plain: the same feeder read by a bare recv() loop that keeps
//                               nothing, the reference for the crlf rows' MB/s (when named)
//   tolvik_bench --mib 64 --cases crlf,lograw,logtext
//                               the crlf stream with a log to file running from before the
//                               Connect, raw or as text with times, to /dev/shm: the same
//                               columns as crlf (the cost of logging is the MB/s lost), the
//                               ms until the log is all written once the stream is shown, and
//                               the file checked: the raw log byte for byte, the text log a
//                               line for each line (when named)
//   tolvik_bench --mib 1024 --cases times
//                               with the transcript shown, the arrival times shown from the
//                               box's menu: ms until the repaint is done, then PageUp, Ctrl+End,
//                               a letter and an arriving line, ms each (when named)
//   tolvik_bench --mib 1024 --cases hex
//                               with the transcript shown, Ctrl+H to the hex view and back: ms
//                               until each repaint is done; in the hex view PageDown, Ctrl+End
//                               and Ctrl+Home, ms each handled and painted; and a copy of a
//                               64 MiB selection as hex pairs, checked (when named)
//   tolvik_bench --mib 64 --cases crlf,hexingest
//                               the crlf stream taken in with the hex view shown from before the
//                               Connect: compare its MB/s with crlf's (when named)
//   tolvik_bench --mib 4096 --cases limited
//                               a flood past what `ulimit -v 3000000` leaves the transcript
//                               (run only when named): reading must pause with the notice
//                               shown, the program stay connected and idle, a typed line still
//                               go out and Disconnect work
//   tolvik_bench --mib 64 --cases tls
//                               the crlf stream over TLS from the first byte (tls://localhost,
//                               the test certificates): seconds, MB/s and peak memory per byte,
//                               as for plaintext (when named)
//   tolvik_bench --scale        crlf at 1024 and 3072 MiB (run by hand: minutes, and about
//                               4 GiB of memory), each checked: text matches, caret at the end,
//                               the received record and its line index at most 1.2 bytes of
//                               memory a byte received (B/B+, below), two keys typed into the
//                               box each answered within 100 ms; and crlf at 64 MiB for the
//                               ratio of the 1 GiB time to the 64 MiB time
//
// Streams (as the shared ingest harness sends them):
//   crlf   65-byte lines "%08d the quick brown fox jumps over the lazy dog 0123456789" CR LF
//   lf     the same lines ending in LF (64 bytes)
//   short  10-byte lines "%08d" CR LF
//   blank  nothing but LF (at most 8 MiB)
//   huge   the crlf text with each line end replaced by a space: one line with no break (at
//          most 16 MiB); the box's copy of all of it must be exact
// Cases beyond the streams, on the crlf stream of the largest size:
//   type   during the flood a line is typed into the command line every 23 ms (its text set, and
//          Enter posted to the focused box through the event loop); the feeder notes when each
//          line arrives (CLOCK_MONOTONIC): worst and median latency
//   key    with the transcript shown, a letter typed into the incoming-data box, twice: ms until
//          the box changed with the caret at the new end, ms until the next paint is done, and
//          what the key cost in memory
//   drip   after the flood one byte a millisecond: CPU and stalls of a trickle
//   idle   CPU with the transcript shown and the caret blinking
// Keys typed into the incoming-data box once the transcript is shown, each sent straight to the
// box (handled when sendEvent returns): worst and median ms of handling the key and until the
// viewport's next paint was done, and the peak memory over the keys less the RSS before them
// (the peak reset through /proc/self/clear_refs). Each case ends with one more line from the
// feeder, after which the box must show exactly as many characters as were received, with the
// caret at the end: the received text shown again, the edits dropped.
//   trickle  20 letters at the end (where each arrival puts the caret) while the feeder sends a
//            65-byte line about every 2 ms
//   start    10 letters each after Ctrl+Home while the feeder trickles, then 10 while it is silent
//   middle   the same with the caret put in the middle of the text (setSelStart) before each key
//   rearrive silent: 100 letters each after Ctrl+Home, then one line: ms from its sending (on
//            loopback, its arrival) until the handler that showed the received text again had
//            returned, and until the next paint was done
//
// Each case runs in a child process of its own (so peak memory is that case's alone), with the
// feeder in another process, and prints one row: MiB, seconds, MB/s, peak RSS, peak RSS per byte
// received (B/B), the same less the program's own memory (B/B+: the peak less the RSS of the
// window shown just before Connect, per byte; the received bytes are kept as they came, a byte
// a byte, with about four bytes a line break of index), the longest event-loop stall (the
// longest gap of a 10 ms heartbeat), CPU, and whether the box's text matches the stream (SHA-1
// of the text shown, decoded a slice at a time, against the stream's).
// TOLVIK_BENCH_SLOW_EVENTS=<ms> in the environment lists the events that took longer than that.
// TOLVIK_BENCH_MARKS=1 prints, on stderr, when each timed stretch began and ended (CLOCK_MONOTONIC
// ns, the clock of `perf record -k CLOCK_MONOTONIC`), to look at a profile of just that stretch.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMenu>
#include <QProcess>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "connection/Titles.h"
#include "encoding/Encoding.h"
#include "socket/TlsTrust.h"
#include "window/Form1.h"

using namespace tolvik;

namespace {

qint64 monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The stream the feeder sends, made piece by piece so that neither side holds all of it.
class Payload {
public:
    static constexpr QByteArrayView kText =
        "00000000 the quick brown fox jumps over the lazy dog 0123456789";

    // The stream's length for `mib`: whole lines for the line streams (rounded up).
    static qint64 sizeFor(const QString& mode, double mib) {
        const qint64 bytes = qint64(mib * 1024 * 1024);
        const qint64 line = lineLength(mode);
        return line == 0 ? bytes : (bytes + line - 1) / line * line;
    }

    Payload(const QString& mode, qint64 total) : total_(total), numbered_(mode != "blank") {
        if (mode == "short") pattern_ = "00000000\r\n";
        if (mode == "crlf") pattern_ = kText.toByteArray() + "\r\n";
        if (mode == "lf") pattern_ = kText.toByteArray() + "\n";
        if (mode == "huge") pattern_ = kText.toByteArray() + " ";
        if (mode == "blank") pattern_ = QByteArray(4096, '\n');
    }
    bool atEnd() const { return sent_ >= total_; }
    // The rest of the current period of the pattern, beyond the stream's length: after a line
    // stream, the next whole line.
    QByteArray nextLine() {
        total_ += pattern_.size() - offset_;
        return next();
    }

    // The next piece of at most `max` bytes.
    QByteArray next(qint64 max = 1 << 20) {
        const qint64 want = qMin(max, total_ - sent_);
        QByteArray out(want, Qt::Uninitialized);
        char* to = out.data();
        const qint64 period = pattern_.size();
        for (qint64 left = want; left > 0;) {
            const qint64 n = qMin(period - offset_, left);
            std::memcpy(to, pattern_.constData() + offset_, size_t(n));
            to += n;
            left -= n;
            offset_ += n;
            if (offset_ == period) {
                offset_ = 0;
                if (numbered_) nextNumber();
            }
        }
        sent_ += want;
        return out;
    }

    static qint64 lineLength(const QString& mode) {
        if (mode == "crlf") return kText.size() + 2;
        if (mode == "lf") return kText.size() + 1;
        if (mode == "short") return 10;
        return 0;
    }
private:
    // Counts the line number at the start of the pattern up by one, in decimal.
    void nextNumber() {
        for (int i = 7; i >= 0; --i) {
            if (pattern_[i] != '9') {
                ++pattern_[i];
                return;
            }
            pattern_[i] = '0';
        }
    }

    qint64 total_;
    bool numbered_;  // each period of the pattern is a line that starts with its number
    QByteArray pattern_;
    qint64 offset_ = 0;  // where the next byte comes from in the pattern
    qint64 sent_ = 0;
};

// Hash of the text the box must show: the payload decoded (ASCII, so each byte widened).
QByteArray expectedHash(const QString& mode, qint64 total) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    Payload p(mode, total);
    while (!p.atEnd()) {
        const QString piece = QString::fromLatin1(p.next());
        hash.addData(
            QByteArrayView(reinterpret_cast<const char*>(piece.constData()), piece.size() * 2));
    }
    return hash.result();
}

// Hash of the stream's bytes as they were sent (and as a save must write them back).
QByteArray streamHash(const QString& mode, qint64 total) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    Payload p(mode, total);
    while (!p.atEnd()) hash.addData(p.next());
    return hash.result();
}

// Hash of the first `length` characters of the text shown, decoded a slice at a time: the whole
// text decoded at once would cost two bytes a character on top of the received bytes.
QByteArray shownHash(const TranscriptModel& model, qsizetype length) {
    constexpr qsizetype kSlice = qsizetype(16) << 20;
    QCryptographicHash hash(QCryptographicHash::Sha1);
    for (qsizetype at = 0; at < length; at += kSlice) {
        const QString part = model.copy(at, qMin(length, at + kSlice));
        hash.addData(
            QByteArrayView(reinterpret_cast<const char*>(part.constData()), part.size() * 2));
    }
    return hash.result();
}

// A field of /proc/self/status in KiB: VmHWM (peak RSS) or VmRSS.
qint64 statusKiB(const QByteArray& field) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').first().toLongLong();
    return -1;
}

double mibOf(qint64 kib) { return kib / 1024.0; }

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// --- The feeder process ------------------------------------------------------------------------

// Reports each line that comes from the client with the time it came: "got <line> <ns>".
void reportLines(int c) {
    QByteArray pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        const qint64 now = monotonicNs();
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf("\r\n")) >= 0; pending.remove(0, end + 2))
            std::printf("got %s %lld\n", pending.left(end).constData(), (long long)now);
        std::fflush(stdout);
    }
}

void sendAll(int c, const QByteArray& data) {
    for (qint64 at = 0; at < data.size();) {
        const ssize_t n = ::send(c, data.constData() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) std::_Exit(1);
        at += n;
    }
}

// After the stream, what the measured process asks for on stdin, a byte each: 't' a line about
// every 2 ms from now on; 'l' no more of those, and one line at once, reported as
// "line <ns just before it was sent> <bytes sent after the stream, it included>". Until stdin
// closes.
void obey(int c, Payload& payload) {
    qint64 extra = 0;
    bool trickle = false;
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, trickle ? 2 : -1) == 0) {
            const QByteArray line = payload.nextLine();
            sendAll(c, line);
            extra += line.size();
            continue;
        }
        char command = 0;
        if (::read(STDIN_FILENO, &command, 1) != 1) return;
        trickle = command == 't';
        if (command == 'l') {
            const QByteArray line = payload.nextLine();
            const qint64 at = monotonicNs();
            sendAll(c, line);
            extra += line.size();
            std::printf("line %lld %lld\n", (long long)at, (long long)extra);
            std::fflush(stdout);
        }
    }
}

// A one-connection server on 127.0.0.1: writes the payload, then, for a drip, one byte a
// millisecond for `dripMs`, then the lines asked for (obey); reads what the client sends all
// along, until the client closes. It is a process of its own, so that the measured process holds
// nothing but the window's own memory.
int feed(const QString& mode, qint64 total, int dripMs) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
    ::listen(fd, 1);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    const int c = ::accept(fd, nullptr, nullptr);
    std::thread reader(reportLines, c);
    Payload payload(mode, total);
    while (!payload.atEnd()) sendAll(c, payload.next());
    std::printf("sent\n");
    std::fflush(stdout);
    for (int i = 0; i < dripMs; ++i) {
        ::send(c, "x", 1, MSG_NOSIGNAL);
        ::usleep(1000);
    }
    std::printf("dripped\n");
    std::fflush(stdout);
    obey(c, payload);
    reader.join();
    return 0;
}

// The same stream over TLS, with the test certificate for localhost: a server of Qt's in a
// process of its own, which keeps at most a few MiB waiting to be encrypted and sent. Stops when
// killed.
int feedTls(const QString& mode, qint64 total) {
    int argc = 1;
    char name[] = "feeder";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QString certs = QStringLiteral(TOLVIK_TEST_CERTS "/");
    configuration.setLocalCertificate(QSslCertificate::fromPath(certs + "server.pem").value(0));
    QFile key(certs + "server.key");
    if (!key.open(QIODevice::ReadOnly)) return 1;
    configuration.setPrivateKey(QSslKey(&key, QSsl::Ec));
    QSslServer server;
    server.setSslConfiguration(configuration);
    if (!server.listen(QHostAddress::LocalHost)) return 1;
    std::printf("%d\n", server.serverPort());
    std::fflush(stdout);
    Payload payload(mode, total);
    QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, &app, [&] {
        auto* s = static_cast<QSslSocket*>(server.nextPendingConnection());
        const auto pump = [&payload, s] {
            while (!payload.atEnd() && s->bytesToWrite() + s->encryptedBytesToWrite() < (4 << 20))
                s->write(payload.next());
        };
        QObject::connect(s, &QSslSocket::encryptedBytesWritten, s, pump);
        pump();
    });
    return app.exec();
}

class Feeder {
public:
    Feeder(const QString& mode, qint64 total, int dripMs, bool tls = false) {
        process_.start(
            QCoreApplication::applicationFilePath(),
            {tls ? "--feed-tls" : "--feed", mode, QString::number(total), QString::number(dripMs)});
        process_.waitForReadyRead(10000);
        port_ = static_cast<quint16>(process_.readLine().trimmed().toUInt());
    }
    ~Feeder() {
        process_.kill();
        process_.waitForFinished();
    }
    quint16 port() const { return port_; }
    // Whether the feeder has said `word` ("sent", "dripped").
    bool said(const QByteArray& word) {
        output_ += process_.readAll();
        return output_.contains(word);
    }
    // When the feeder got the line `text`, or -1.
    qint64 gotAt(const QByteArray& text) {
        said({});
        const QByteArray key = "got " + text + " ";
        const qsizetype at = output_.indexOf(key);
        if (at < 0) return -1;
        const qsizetype end = output_.indexOf('\n', at);
        if (end < 0) return -1;
        return output_.mid(at + key.size(), end - at - key.size()).toLongLong();
    }
    // Sends a command of obey().
    void tell(char command) {
        said({});
        told_ = output_.size();
        process_.write(&command, 1);
        process_.waitForBytesWritten();
    }
    // The report of the line last asked for: when it was sent, and all bytes sent after the
    // stream; false until it came.
    bool lineSent(qint64& sentNs, qint64& extra) {
        said({});
        const qsizetype at = output_.indexOf("line ", told_);
        const qsizetype end = at < 0 ? -1 : output_.indexOf('\n', at);
        if (end < 0) return false;
        const QList<QByteArray> fields = output_.mid(at, end - at).split(' ');
        sentNs = fields.value(1).toLongLong();
        extra = fields.value(2).toLongLong();
        return true;
    }

private:
    QProcess process_;
    quint16 port_ = 0;
    QByteArray output_;
    qsizetype told_ = 0;  // how much output had come when the last command was sent
};

// --- The measured process -----------------------------------------------------------------------

struct Row {
    QString name;
    double mib = 0, bytes = 0, seconds = 0, peakMiB = 0, stallMs = 0, cpu = 0;
    double baseMiB = 0;  // the RSS of the window shown, before Connect
    QString match = "-";
    bool failed = false;  // a check besides the match failed
    QStringList notes;
};

void printHeader() {
    std::printf(
        "| case     |   MiB |  seconds |   MB/s | peak RSS MiB |   B/B |   B/B+ | stall ms "
        "| CPU s | match | notes\n");
    std::printf(
        "|----------|------:|---------:|-------:|-------------:|------:|-------:|---------:"
        "|------:|-------|------\n");
    std::fflush(stdout);
}

void print(const Row& r) {
    const double mb = r.bytes / 1e6, perByte = r.bytes > 0 ? r.peakMiB * 1048576 / r.bytes : 0;
    const double lessProgram = r.bytes > 0 ? (r.peakMiB - r.baseMiB) * 1048576 / r.bytes : 0;
    std::printf(
        "| %-8s | %5.0f | %8.3f | %6.1f | %12.0f | %5.2f | %6.2f | %8.0f | %5.2f | %-5s | %s\n",
        qPrintable(r.name), r.mib, r.seconds, r.seconds > 0 ? mb / r.seconds : 0, r.peakMiB,
        perByte, lessProgram, r.stallMs, r.cpu, qPrintable(r.match),
        qPrintable(r.notes.join("; ")));
    std::fflush(stdout);
}

// Watches the event loop with a 10 ms heartbeat and remembers the longest gap.
struct Heartbeat {
    QTimer timer;
    QElapsedTimer last;
    qint64 longest = 0;
    Heartbeat() {
        timer.setInterval(10);
        QObject::connect(&timer, &QTimer::timeout,
                         [this] { longest = qMax(longest, last.restart()); });
        last.start();
        timer.start();
    }
    void reset() {
        longest = 0;
        last.restart();
    }
};

// Runs the event loop (sleeping when there is nothing to do) until `done` or the time is up.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer t;
    t.start();
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done() || t.elapsed() > timeoutMs) loop.quit();
    });
    poll.start(2);
    if (!done()) loop.exec();
    return done();
}

void settle(int ms) {
    waitUntil([] { return false; }, ms);
}

// Posts a key press and release to `target`, as the window system delivers typed keys.
void postKey(QWidget* target, Qt::Key key, const QString& text) {
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(target,
                                new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

// Sends a key press and release to `target`: both handled when this returns.
void sendKey(QWidget* target, Qt::Key key, const QString& text,
             Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
        QKeyEvent event(type, key, modifiers, text);
        QApplication::sendEvent(target, &event);
    }
}

QString ms(double value) { return QString::number(value, 'f', 1); }

// With TOLVIK_BENCH_MARKS set, says on stderr when a timed stretch began and ended.
void mark(const char* what, qint64 fromNs) {
    static const bool marks = qEnvironmentVariableIsSet("TOLVIK_BENCH_MARKS");
    if (marks)
        std::fprintf(stderr, "mark %s pid %d from %.6f to %.6f\n", what, int(::getpid()),
                     fromNs / 1e9, monotonicNs() / 1e9);
}

// Worst and median of `values`, in ms.
QString worstAndMedian(QList<double> values) {
    if (values.isEmpty()) return "-";
    std::sort(values.begin(), values.end());
    return QString("%1/%2").arg(ms(values.last()), ms(values[values.size() / 2]));
}

// Calls `onPaint` once a paint of the widget it watches is done: when the next turn of the loop
// comes.
struct PaintWatch : QObject {
    std::function<void()> onPaint;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint && onPaint) QTimer::singleShot(0, this, onPaint);
        return false;
    }
};

// A key sent to the box: ms until it was handled (sendEvent returned) and until the viewport's next
// paint after it was done (-1 when none came within `paintWaitMs`), and the text's length and the
// caret as the key left them (lines that arrive before the paint may change both).
struct KeyTiming {
    double handledMs = -1, paintedMs = -1;
    qsizetype length = -1, caret = -1;
};
KeyTiming timeKey(TranscriptBox* box, Qt::Key key, const QString& text,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier, int paintWaitMs = 60000) {
    KeyTiming t;
    PaintWatch watch;
    QElapsedTimer clock;
    watch.onPaint = [&] {
        if (t.paintedMs < 0) t.paintedMs = clock.nsecsElapsed() / 1e6;
    };
    clock.start();
    sendKey(box, key, text, modifiers);
    t.handledMs = clock.nsecsElapsed() / 1e6;
    t.length = box->model().length();
    t.caret = box->editor().caretPosition();
    box->viewport()->installEventFilter(&watch);  // the paints after the key
    waitUntil([&] { return t.paintedMs >= 0; }, paintWaitMs);
    box->viewport()->removeEventFilter(&watch);
    return t;
}

QString describe(const KeyTiming& k) { return ms(k.handledMs) + "/" + ms(k.paintedMs); }

// The peak memory of a stretch of work, less the RSS before it: the peak (VmHWM) is reset to
// the RSS at the start.
struct PeakGrowth {
    bool reset = false;
    qint64 rss0 = 0;
    PeakGrowth() {
        QFile clear("/proc/self/clear_refs");
        reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        clear.close();
        rss0 = statusKiB("VmRSS");
    }
    QString mib() const {
        // The peak was reset to the RSS of that moment, which may be a page or two under rss0.
        return reset ? QString::number(qMax(0.0, mibOf(statusKiB("VmHWM") - rss0)), 'f', 0) : "?";
    }
};

// The command line during the flood: a line typed every 23 ms while the flood lasts.
struct Typist {
    Form1& form;
    qint64 total;
    QTimer timer;
    QList<QPair<QByteArray, qint64>> typed;  // text, posting time
    Typist(Form1& f, qint64 t) : form(f), total(t) {
        timer.setInterval(23);
        QObject::connect(&timer, &QTimer::timeout, [this] { type(); });
    }
    void type() {
        if (!form.Frame3->isEnabled()) return;  // not connected yet
        if (form.TxtData->model().length() >= total) {
            timer.stop();
            return;
        }
        const QByteArray text = "typed " + QByteArray::number(typed.size());
        form.Combo1->setFocus();
        form.Combo1->setEditText(QString::fromLatin1(text));
        QWidget* focus = QApplication::focusWidget();
        typed.append({text, monotonicNs()});
        postKey(focus ? focus : form.Combo1, Qt::Key_Return, "\r");
    }
    // Worst and median latency, or a note of what did not arrive.
    QString report(Feeder& feeder, bool& ok) {
        QList<double> latencies;
        waitUntil(
            [&] {
                for (const auto& [text, at] : typed)
                    if (feeder.gotAt(text) < 0) return false;
                return true;
            },
            5000);
        for (const auto& [text, at] : typed) {
            const qint64 got = feeder.gotAt(text);
            if (got < 0) {
                ok = false;
                return QString("typed line %1 never arrived").arg(QString::fromLatin1(text));
            }
            latencies.append((got - at) / 1e6);
        }
        if (latencies.isEmpty()) return "no line typed during the flood";
        std::sort(latencies.begin(), latencies.end());
        return QString("typed %1 lines: worst %2 ms, median %3 ms")
            .arg(latencies.size())
            .arg(ms(latencies.last()))
            .arg(ms(latencies[latencies.size() / 2]));
    }
};

// One letter typed into the incoming-data box at its end: ms until it changed with the caret at
// the new end, ms until the paint after it was done, and the memory it cost.
struct KeyResult {
    double handledMs = -1, paintedMs = -1, rssMiB = 0, peakMiB = 0;
};
KeyResult typeIntoBox(Form1& form, const QString& letter) {
    TranscriptBox* box = form.TxtData;
    box->setFocus();
    settle(50);
    const qint64 rss0 = statusKiB("VmRSS"), peak0 = statusKiB("VmHWM");
    KeyResult r;
    QElapsedTimer clock;
    bool handled = false, painted = false;
    const qint64 length = box->model().length();
    auto changed = QObject::connect(&box->editor(), &TranscriptEditor::changed, [&] {
        if (!handled && box->model().length() == length + 1 &&
            box->editor().caretPosition() == box->model().length()) {
            handled = true;
            r.handledMs = clock.nsecsElapsed() / 1e6;
        }
    });
    PaintWatch watch;
    watch.onPaint = [&] {
        if (handled && !painted) {
            painted = true;
            r.paintedMs = clock.nsecsElapsed() / 1e6;
        }
    };
    box->viewport()->installEventFilter(&watch);
    QWidget* focus = QApplication::focusWidget();
    clock.start();
    postKey(focus ? focus : box, Qt::Key(letter[0].toUpper().unicode()), letter);
    waitUntil([&] { return handled && painted; }, 60000);
    box->viewport()->removeEventFilter(&watch);
    QObject::disconnect(changed);
    r.rssMiB = mibOf(statusKiB("VmRSS") - rss0);
    r.peakMiB = mibOf(statusKiB("VmHWM") - peak0);
    return r;
}

QString describe(const KeyResult& k, const char* which) {
    return QString("%1 key %2 ms, painted %3 ms, RSS %4 MiB, peak %5 MiB")
        .arg(which)
        .arg(ms(k.handledMs))
        .arg(ms(k.paintedMs))
        .arg(k.rssMiB, 0, 'f', 0)
        .arg(k.peakMiB, 0, 'f', 0);
}

struct Options {
    QString name;
    double mib = 0;
    int dripMs = 0;
    bool scale = false;
};

// One case: the window, its feeder and what was measured.
struct Run {
    const Options& o;
    QString stream;
    qint64 total;
    QByteArray expected;
    Feeder feeder;
    Form1 form;
    Heartbeat beat;
    Row row;

    Run(const Options& options, const QString& s)
        : o(options),
          stream(s),
          total(Payload::sizeFor(s, options.mib)),
          expected(expectedHash(s, total)),
          feeder(s, total, options.dripMs, options.name == "tls") {
        row.name = o.name;
        row.mib = o.mib;
        row.bytes = total;
    }
    TranscriptBox* box() const { return form.TxtData; }

    // With SSL_CERT_FILE set, every trusted authority is loaded on a thread when TLS is first
    // wanted, and the first handshake waits for it without blocking the window (64 MiB then
    // took 0.58-0.63 s with the longest stall 23-69 ms on the development machine). The case
    // loads it first, so that its time is the stream's, and says how long the load took.
    void awaitTrustStore() {
        QElapsedTimer clock;
        clock.start();
        clientConfiguration();
        row.notes << QString("trust store ready after %1 ms").arg(clock.elapsed());
    }

    // Connects and waits until the whole stream is shown; false if it never was.
    bool ingest() {
        form.show();
        form.activateWindow();
        settle(100);
        Typist typist(form, total);
        if (o.name == "tls") awaitTrustStore();
        form.TxtIP->setText(o.name == "tls" ? "tls://localhost" : "127.0.0.1");
        form.TxtPort->setText(QString::number(feeder.port()));
        row.baseMiB = mibOf(statusKiB("VmRSS"));
        beat.reset();
        QElapsedTimer clock;
        clock.start();
        const qint64 startNs = monotonicNs();
        const double cpu0 = cpuSeconds();
        if (o.name == "hexingest") box()->setHexShown(true);
        if (logging() && !form.logSwitch().start(logPath(), logKind(), false))
            row.notes << "the log did not start";
        form.CmdConnect->click();
        if (o.name == "type") typist.timer.start();
        const bool done = waitUntil([&] { return box()->model().length() >= total; }, 3600000);
        row.seconds = clock.nsecsElapsed() / 1e9;
        mark("ingest", startNs);
        row.cpu = cpuSeconds() - cpu0;
        row.stallMs = beat.longest;
        row.peakMiB = mibOf(statusKiB("VmHWM"));  // before the checks, which may copy
        if (!done) row.notes << "timed out";
        bool delivered = done;
        if (o.name == "type") row.notes << typist.report(feeder, delivered);
        return delivered;
    }

    bool logging() const { return o.name == "lograw" || o.name == "logtext"; }
    SessionLog::Kind logKind() const {
        return o.name == "lograw" ? SessionLog::Kind::Raw : SessionLog::Kind::Text;
    }
    QString logPath() const {
        return QString("/dev/shm/tolvik-bench-%1.log").arg(QCoreApplication::applicationPid());
    }

    // Stops the log and checks its file: the raw log is the stream byte for byte, the text log
    // has one line for each line received and one for the connection. The failed checks.
    QStringList checkLog() {
        QStringList failed;
        QElapsedTimer clock;
        clock.start();
        form.logSwitch().stop();
        row.notes << QString("log all written %1 ms after the stream showed").arg(clock.elapsed());
        QFile file(logPath());
        if (!file.open(QIODevice::ReadOnly)) return {"no log file"};
        QCryptographicHash hash(QCryptographicHash::Sha1);
        qint64 lines = 0;
        for (QByteArray chunk; !(chunk = file.read(16 << 20)).isEmpty();) {
            hash.addData(chunk);
            lines += chunk.count('\n');
        }
        row.notes << QString("log %1 MiB").arg(mibOf(file.size() / 1024), 0, 'f', 0);
        // A line for each line received and for the connection; one more when the feeder has
        // hung up already.
        const qint64 expectedLines = total / Payload::lineLength("crlf") + 1;
        if (logKind() == SessionLog::Kind::Raw && hash.result() != streamHash(stream, total))
            failed << "the raw log differs from the stream";
        if (logKind() == SessionLog::Kind::Text && lines != expectedLines &&
            lines != expectedLines + 1)
            failed << QString("the text log has %1 lines, not %2").arg(lines).arg(expectedLines);
        file.remove();
        return failed;
    }

    // The arrival times shown from the box's menu at this size: ms until the repaint, then the
    // keys and an arrival, as after an encoding switch.
    QStringList showTimes() {
        QStringList failed;
        TranscriptBox* b = box();
        b->setFocus();
        settle(50);
        const std::unique_ptr<QMenu> menu(b->createContextMenu());
        QAction* item = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == "Show Arrival Ti&mes") item = action;
        if (!item) return {"no menu item for the times"};
        const qsizetype length = b->model().length();
        PaintWatch watch;
        QElapsedTimer clock;
        double paintedMs = -1;
        watch.onPaint = [&] {
            if (paintedMs < 0) paintedMs = clock.nsecsElapsed() / 1e6;
        };
        b->viewport()->installEventFilter(&watch);
        clock.start();
        item->trigger();
        const double shownMs = clock.nsecsElapsed() / 1e6;
        waitUntil([&] { return paintedMs >= 0; }, 60000);
        b->viewport()->removeEventFilter(&watch);
        if (!b->arrivalColumn().shown()) failed << "the times are not shown";
        if (paintedMs < 0) failed << "no repaint after showing the times";
        const KeyTiming up = timeKey(b, Qt::Key_PageUp, {});
        if (up.caret >= length) failed << "PageUp did not move the caret";
        const KeyTiming end = timeKey(b, Qt::Key_End, {}, Qt::ControlModifier);
        if (end.caret != length) failed << "Ctrl+End did not reach the end";
        const KeyTiming key = timeKey(b, Qt::Key_A, "a");
        if (key.length != length + 1) failed << "a key was not handled";
        settle(50);
        double arrived = -1, arrivalPainted = -1;
        if (!line(&arrived, &arrivalPainted))
            failed << "received text not shown again with the caret at the end";
        row.notes << QString(
                         "times: shown %1 ms, repainted %2 ms; then handled/painted ms: "
                         "PageUp %3, Ctrl+End %4, key %5, arrival %6/%7")
                         .arg(ms(shownMs), ms(paintedMs), describe(up), describe(end),
                              describe(key), ms(arrived), ms(arrivalPainted));
        return failed;
    }

    // Ctrl+H sent to `target`: ms until handled and until `painted`'s next paint is done.
    std::pair<double, double> switchView(QWidget* target, QWidget* painted) {
        PaintWatch watch;
        QElapsedTimer clock;
        double paintedMs = -1;
        watch.onPaint = [&] {
            if (paintedMs < 0) paintedMs = clock.nsecsElapsed() / 1e6;
        };
        painted->installEventFilter(&watch);
        clock.start();
        sendKey(target, Qt::Key_H, {}, Qt::ControlModifier);
        const double handledMs = clock.nsecsElapsed() / 1e6;
        waitUntil([&] { return paintedMs >= 0; }, 60000);
        painted->removeEventFilter(&watch);
        return {handledMs, paintedMs};
    }

    // The hex view of the whole transcript: switching both ways, moving in it, and copying 64
    // MiB of it as hex pairs. The failed checks.
    QStringList hexView() {
        QStringList failed;
        TranscriptBox* b = box();
        HexView* hex = b->hexView();
        b->setFocus();
        settle(50);
        const auto [toHex, toHexPainted] = switchView(b, hex);
        if (!b->hexShown()) return {"Ctrl+H did not show the hex view"};
        if (hex->caret() != hex->bytes().size()) failed << "the caret is not at the end in hex";
        const auto hexKey = [&](Qt::Key key, Qt::KeyboardModifiers mods) {
            PaintWatch watch;
            QElapsedTimer clock;
            double paintedMs = -1;
            watch.onPaint = [&] {
                if (paintedMs < 0) paintedMs = clock.nsecsElapsed() / 1e6;
            };
            hex->installEventFilter(&watch);
            clock.start();
            sendKey(hex, key, {}, mods);
            const double handledMs = clock.nsecsElapsed() / 1e6;
            waitUntil([&] { return paintedMs >= 0; }, 60000);
            hex->removeEventFilter(&watch);
            return ms(handledMs) + "/" + ms(paintedMs);
        };
        const QString home = hexKey(Qt::Key_Home, Qt::ControlModifier);
        if (hex->caret() != 0) failed << "Ctrl+Home did not reach the start";
        const QString pageDown = hexKey(Qt::Key_PageDown, {});
        if (hex->caret() != qsizetype(hex->pageRows()) * kHexRowBytes)
            failed << "PageDown did not move a page";
        const QString end = hexKey(Qt::Key_End, Qt::ControlModifier);
        if (hex->caret() != hex->bytes().size()) failed << "Ctrl+End did not reach the end";
        // A notch of the wheel up: three rows.
        const qsizetype top = hex->topRow();
        QElapsedTimer wheelClock;
        wheelClock.start();
        QWheelEvent notch(QPointF(10, 10), hex->mapToGlobal(QPointF(10, 10)), QPoint(),
                          QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(hex, &notch);
        const double wheelMs = wheelClock.nsecsElapsed() / 1e6;
        if (hex->topRow() >= top) failed << "the wheel did not scroll";
        const qsizetype copied = qMin<qsizetype>(hex->bytes().size(), qsizetype(64) << 20);
        hex->select(0, copied);
        QElapsedTimer clock;
        clock.start();
        hex->copy();
        const double copyMs = clock.nsecsElapsed() / 1e6;
        const QString text = QGuiApplication::clipboard()->text();
        if (text.size() != copied * 3 - 1 || text.left(26) != hexBytes(hex->bytes().copy(0, 9)))
            failed << "the copy is not the bytes as hex pairs";
        QGuiApplication::clipboard()->clear();
        hex->select(hex->bytes().size(), hex->bytes().size());
        const auto [toText, toTextPainted] = switchView(hex, b->viewport());
        if (b->hexShown()) failed << "Ctrl+H did not come back to the text";
        if (b->editor().caretPosition() != b->model().length()) failed << "the caret moved";
        row.notes << QString(
                         "hex: shown %1 ms, repainted %2 ms; Ctrl+Home %3, PageDown %4, Ctrl+End "
                         "%5 (handled/painted ms), a wheel notch %10 ms; copy of %6 MiB as hex %7 "
                         "ms; text again %8 ms, repainted %9 ms")
                         .arg(ms(toHex), ms(toHexPainted), home, pageDown, end)
                         .arg(copied >> 20)
                         .arg(ms(copyMs), ms(toText), ms(toTextPainted))
                         .arg(ms(wheelMs));
        return failed;
    }

    // CPU and stalls of one byte a millisecond on top of the whole transcript.
    void drip() {
        waitUntil([&] { return feeder.said("sent"); }, 10000);
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        beat.reset();
        waitUntil([&] { return feeder.said("dripped"); }, o.dripMs + 10000);
        settle(100);
        row.notes << QString("drip: %1 bytes shown, CPU %2 % of a core, stall %3 ms")
                         .arg(box()->model().length() - total)
                         .arg(100 * (cpuSeconds() - c0) / (t.elapsed() / 1000.0), 0, 'f', 1)
                         .arg(beat.longest);
    }

    void idle() {
        beat.timer.stop();
        const double c0 = cpuSeconds();
        // A bare event loop: settle() polls, which would be counted as the window's CPU.
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        row.notes
            << QString("idle CPU %1 % of a core").arg(100 * (cpuSeconds() - c0) / 3, 0, 'f', 2);
    }

    // Whether the box shows exactly the stream (the drip's bytes after it left out): the
    // stream is ASCII, a character a byte in every encoding.
    bool matches() const {
        const TranscriptModel& model = box()->model();
        if (o.name != "drip" && model.length() != total) return false;
        return model.length() >= total && shownHash(model, total) == expected;
    }

    // The size of the received record and its buffer, in MiB: what the B/B+ column is made of.
    QString recordNote() const {
        const DecodedRecord& record = box()->model().record();
        return QString("record %1 MiB in a buffer of %2 MiB, %3 lines")
            .arg(mibOf(record.size() / 1024), 0, 'f', 0)
            .arg(mibOf(record.bytes()->capacity() / 1024), 0, 'f', 0)
            .arg(box()->model().lineCount());
    }

    // Selects all and copies: the clipboard must get exactly the text.
    bool copiesExactly() {
        box()->editor().selectAll();
        box()->editor().copy();
        const bool exact = QGuiApplication::clipboard()->text() == box()->model().text();
        row.notes << (exact ? "copy of all exact" : "copy of all DIFFERS");
        QGuiApplication::clipboard()->clear();
        return exact;
    }

    // Types two keys into the box; the failed checks of a large transcript: the caret follows it
    // to the end, the memory taken while it came (the peak RSS less the program's before Connect)
    // stays within 1.2 bytes a byte (the bytes as they came, a byte each, and the line index),
    // and the box answers a key at once.
    QStringList typeKeys() {
        QStringList failed;
        if (o.scale) {
            row.notes << recordNote();
            if (box()->editor().caretPosition() != box()->model().length())
                failed << "caret not at the end";
            if ((row.peakMiB - row.baseMiB) * 1048576 / total > 1.2)
                failed << "peak RSS over the program's more than 1.2 B/B";
        }
        const KeyResult first = typeIntoBox(form, "a");
        const KeyResult second = typeIntoBox(form, "b");
        row.notes << describe(first, "first") << describe(second, "second");
        if (first.handledMs < 0 || second.handledMs < 0) failed << "a key was not handled";
        if (o.scale && qMax(first.handledMs, second.handledMs) > 100) failed << "a key over 100 ms";
        return failed;
    }

    // Puts the caret where this case types, before each key: false if it did not go there.
    bool placeCaret() const {
        TranscriptBox* b = box();
        if (o.name == "trickle") return b->editor().caretPosition() == b->model().length();
        if (o.name == "middle") {
            const qsizetype middle = b->model().length() / 2;
            b->editor().setSelStart(middle);
            return b->editor().caretPosition() >= middle &&
                   b->editor().caretPosition() <= middle + 1;
        }
        sendKey(b, Qt::Key_Home, {}, Qt::ControlModifier);
        return b->editor().caretPosition() == 0;
    }

    // `keys` letters typed into the box, each after placeCaret(), while the feeder trickles or
    // is silent: the keys' handling and paints in ms (worst/median) and the peak memory over them.
    QString typeLetters(int keys, bool trickle, QStringList& failed) {
        TranscriptBox* b = box();
        if (trickle) {
            feeder.tell('t');
            settle(100);
        }
        QList<double> handled, painted;
        const PeakGrowth peak;
        for (int i = 0; i < keys; ++i) {
            if (!placeCaret()) failed << "caret not placed before a key";
            const qsizetype length = b->model().length();
            const KeyTiming key =
                timeKey(b, Qt::Key(Qt::Key_A + i % 26), QString(QChar('a' + i % 26)));
            handled << key.handledMs;
            if (key.length != length + 1) failed << "a key was not handled";
            if (key.paintedMs < 0) failed << "no paint after a key";
            painted << key.paintedMs;
            settle(20);  // while trickling, lines arrive between the keys
        }
        failed.removeDuplicates();
        return QString("key %1 ms, painted %2 ms, peak +%3 MiB")
            .arg(worstAndMedian(handled), worstAndMedian(painted), peak.mib());
    }

    // Asks the feeder for one line (which ends a trickle) and waits until the box shows all that
    // was received with the caret at the end; false if it never did. Gives the ms from the line's
    // sending until the handler of the change that showed it had returned, and until the next
    // paint was done.
    bool line(double* returnedMs = nullptr, double* paintedMs = nullptr) {
        TranscriptBox* b = box();
        struct Shown {
            qsizetype length, caret;
            qint64 returnedNs;
        };
        QList<Shown> shown;  // each change of the box, as its handler returned
        QList<qint64> paints;
        QObject context;
        QObject::connect(&b->editor(), &TranscriptEditor::changed, &context, [&] {
            const Shown now{b->model().length(), b->editor().caretPosition(), 0};
            QTimer::singleShot(0, &context, [&, now] {
                shown.append(now);
                shown.last().returnedNs = monotonicNs();
            });
        });
        PaintWatch watch;
        watch.onPaint = [&] { paints.append(monotonicNs()); };
        b->viewport()->installEventFilter(&watch);
        qint64 sentNs = 0, extra = 0, returnedNs = -1, paintNs = -1;
        feeder.tell('l');
        waitUntil(
            [&] {
                if (!feeder.lineSent(sentNs, extra)) return false;
                for (const Shown& s : shown)
                    if (returnedNs < 0 && s.length == total + extra && s.caret == s.length)
                        returnedNs = s.returnedNs;
                for (qint64 p : paints)
                    if (returnedNs >= 0 && paintNs < 0 && p >= returnedNs) paintNs = p;
                return paintNs >= 0;
            },
            60000);
        b->viewport()->removeEventFilter(&watch);
        if (returnedMs) *returnedMs = returnedNs < 0 ? -1 : (returnedNs - sentNs) / 1e6;
        if (paintedMs) *paintedMs = paintNs < 0 ? -1 : (paintNs - sentNs) / 1e6;
        return paintNs >= 0 && b->model().length() == total + extra &&
               b->editor().caretPosition() == b->model().length();
    }

    // Searches of the whole transcript from its start, as Find does (in slices between events):
    // ms until a needle that is nowhere is not found, and until one that is only in the last
    // line is found, without and with regard to case. The failed checks.
    QStringList findInTranscript() {
        TranscriptEditor& editor = box()->editor();
        QStringList failed, times;
        const TranscriptModel& model = box()->model();
        const qsizetype lastLine = model.lineCount() - 2;  // the last whole line
        const QString last = model.copy(model.lineStart(lastLine), model.lineEnd(lastLine));
        const struct {
            const char* what;
            QString needle;
            bool matchCase, found;
        } searches[] = {{"absent", "quick brown cat", false, false},
                        {"absent, case", "quick brown cow", true, false},
                        {"at the end", last.toUpper(), false, true},
                        {"at the end, case", last, true, true}};
        for (const auto& search : searches) {
            editor.setSelStart(0);
            std::optional<TranscriptEditor::FindResult> result;
            QObject context;
            QObject::connect(&editor, &TranscriptEditor::findEnded, &context,
                             [&](TranscriptEditor::FindResult r) { result = r; });
            QElapsedTimer clock;
            clock.start();
            const qint64 startNs = monotonicNs();
            editor.find(search.needle, search.matchCase, true);
            waitUntil([&] { return result.has_value(); }, 600000);
            mark(search.what, startNs);
            times << QString("%1 %2 ms").arg(search.what, ms(clock.nsecsElapsed() / 1e6));
            if (!result || result->found != search.found)
                failed << QString("%1 wrong").arg(search.what);
            editor.cancelFind();
        }
        row.notes << "find: " + times.join(", ");
        return failed;
    }

    // While lines keep arriving (one every 2 ms), a find through the whole transcript for a
    // needle that is nowhere, then a save of it to /dev/shm: ms each and the peak memory each
    // adds (a copy of the transcript would show there), and the file must hold the text as it
    // was when the save began. The failed checks.
    QStringList workWhileTrickling() {
        QStringList failed;
        TranscriptBox* b = box();
        feeder.tell('t');
        settle(100);
        std::optional<bool> found;
        QObject context;
        QObject::connect(&b->editor(), &TranscriptEditor::findEnded, &context,
                         [&](TranscriptEditor::FindResult r) { found = r.found; });
        const PeakGrowth findPeak;
        QElapsedTimer clock;
        clock.start();
        b->editor().find("quick brown cat", false, true);
        waitUntil([&] { return found.has_value(); }, 600000);
        const double findMs = clock.nsecsElapsed() / 1e6;
        const QString findMiB = findPeak.mib();
        if (found.value_or(true)) failed << "find";

        QTemporaryDir dir(QFileInfo::exists("/dev/shm") ? "/dev/shm/tolvik-bench-XXXXXX"
                                                        : QString());
        const QString path = dir.filePath("transcript.txt");
        std::optional<bool> saved;
        QObject::connect(b, &TranscriptBox::saveEnded, &context,
                         [&](bool ok, const QString&) { saved = ok; });
        const PeakGrowth savePeak;
        const qsizetype length = b->model().length();
        clock.restart();
        if (!b->saveTo(path, false)) failed << "save refused";
        waitUntil([&] { return saved.has_value(); }, 600000);
        const double saveMs = clock.nsecsElapsed() / 1e6;
        const QString saveMiB = savePeak.mib();
        const qint64 grown = b->model().length() - length;  // what arrived during the save
        row.notes << QString(
                         "while trickling: find (absent) %1 ms, peak +%2 MiB; save %3 ms, "
                         "peak +%4 MiB, %5 bytes arrived meanwhile")
                         .arg(ms(findMs), findMiB, ms(saveMs), saveMiB)
                         .arg(grown);
        // The file against the text as it was: ASCII, a byte a character, compared in parts.
        QFile file(path);
        bool same =
            saved.value_or(false) && file.open(QIODevice::ReadOnly) && file.size() == length;
        for (qsizetype at = 0; same && at < length; at += 16 << 20)
            same = file.read(16 << 20) ==
                   b->model().copy(at, qMin(length, at + (16 << 20))).toLatin1();
        if (!same) failed << "the saved file is not the text as it was";
        if (!line()) failed << "received text not shown at the end";
        return failed;
    }

    // Save As of the whole transcript to a file in /dev/shm (memory, so the disk plays no part):
    // seconds and MB/s until the file is whole; it must hold the stream exactly.
    QStringList saveTranscript() {
        QTemporaryDir dir(QFileInfo::exists("/dev/shm") ? "/dev/shm/tolvik-bench-XXXXXX"
                                                        : QString());
        const QString path = dir.filePath("transcript.txt");
        std::optional<bool> saved;
        QObject context;
        QObject::connect(box(), &TranscriptBox::saveEnded, &context,
                         [&](bool ok, const QString&) { saved = ok; });
        QElapsedTimer clock;
        clock.start();
        const qint64 startNs = monotonicNs();
        if (!box()->saveTo(path, false)) return {"save refused"};
        waitUntil([&] { return saved.has_value(); }, 600000);
        mark("save", startNs);
        const double seconds = clock.nsecsElapsed() / 1e9;
        row.notes << QString("saved in %1 s, %2 MB/s")
                         .arg(seconds, 0, 'f', 2)
                         .arg(QFileInfo(path).size() / seconds / 1e6, 0, 'f', 0);
        QFile file(path);
        if (!saved.value_or(false) || !file.open(QIODevice::ReadOnly)) return {"not saved"};
        QCryptographicHash hash(QCryptographicHash::Sha1);
        hash.addData(&file);
        if (hash.result() != streamHash(stream, total)) return {"the file differs from the stream"};
        return {};
    }

    // A block of 4 MiB of LF-ended lines pasted into the command line (Ctrl+V), a key typed
    // after it, then Enter: ms each took, and ms until the feeder got the last lines, with CR LF.
    // The failed checks.
    QStringList pasteBlock() {
        QString block;
        int lines = 0;
        while (block.size() < (4 << 20))
            block += QString("%1 pasted line, the quick brown fox jumps over the lazy dog\n")
                         .arg(lines++, 8, 10, QChar('0'));
        QGuiApplication::clipboard()->setText(block);
        form.Combo1->setFocus();
        settle(50);
        QElapsedTimer clock;
        clock.start();
        sendKey(form.Combo1, Qt::Key_V, QString(), Qt::ControlModifier);
        const double pasted = clock.nsecsElapsed() / 1e6;
        clock.restart();
        sendKey(form.Combo1, Qt::Key_Z, "z");
        const double typed = clock.nsecsElapsed() / 1e6;
        clock.restart();
        sendKey(form.Combo1, Qt::Key_Return, "\r");
        const double entered = clock.nsecsElapsed() / 1e6;
        // The block ends with a break, so the key typed after it makes a line of its own.
        const QByteArray last =
            QString("%1 pasted line, the quick brown fox jumps over the lazy dog")
                .arg(lines - 1, 8, 10, QChar('0'))
                .toLatin1();
        QStringList failed;
        if (!waitUntil([&] { return feeder.gotAt(last) >= 0 && feeder.gotAt("z") >= 0; }, 60000))
            failed << "the block's last lines never came";
        row.notes << QString(
                         "pasted %1 ms, a key after it %2 ms, Enter %3 ms, at the server "
                         "after %4 ms")
                         .arg(ms(pasted), ms(typed), ms(entered), ms(clock.nsecsElapsed() / 1e6));
        return failed;
    }

    // A flood past what the address-space limit leaves the transcript: reading pauses with the
    // notice shown, the program stays connected and idle, a typed line still goes out, and
    // Disconnect works. The failed checks.
    QStringList floodPastTheLimit() {
        QStringList failed;
        form.show();
        settle(100);
        form.TxtIP->setText("127.0.0.1");
        form.TxtPort->setText(QString::number(feeder.port()));
        row.baseMiB = mibOf(statusKiB("VmRSS"));
        beat.reset();
        QElapsedTimer clock;
        clock.start();
        form.CmdConnect->click();
        if (!waitUntil([&] { return box()->notice()->isVisible(); }, 600000))
            return {"reading never paused"};
        row.seconds = clock.nsecsElapsed() / 1e9;
        row.stallMs = beat.longest;
        ReceivedData received;
        form.Winsock1().PeekData(received);
        row.bytes = double(received.size);
        settle(200);
        row.peakMiB = mibOf(statusKiB("VmHWM"));
        // A bare event loop, as for idle: settle() polls.
        beat.timer.stop();
        const double c0 = cpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        const double idle = 100 * (cpuSeconds() - c0) / 2;
        if (form.windowTitle() != Titles::Connected) failed << "not connected";
        form.Combo1->setEditText("NOOP");
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QApplication::sendEvent(form.Combo1, &enter);
        if (!waitUntil([&] { return feeder.gotAt("NOOP") >= 0; }, 10000)) failed << "line not sent";
        form.CmdDisconnect->click();
        if (form.windowTitle() != Titles::Disconnected) failed << "Disconnect";
        row.notes << QString(
                         "paused at %1 MiB held (budget %2 MiB, VmPeak %3 MiB), idle CPU "
                         "%4 % of a core, then a line sent and disconnected")
                         .arg(mibOf(row.bytes / 1024), 0, 'f', 0)
                         .arg(form.Winsock1().readLimit()->budget() >> 20)
                         .arg(mibOf(statusKiB("VmPeak")), 0, 'f', 0)
                         .arg(idle, 0, 'f', 2);
        return failed;
    }

    // The encoding switched in the box's menu to Latin-1, then back to UTF-8, with the whole
    // transcript shown and the caret at its end. For each: ms until the menu item's action had
    // returned and until the repaint after it was done; then, in that encoding, PageUp, Ctrl+End,
    // a letter at the end and one arriving line (which shows the received text again): ms until
    // each was handled and until its paint was done. The failed checks.
    QStringList switchEncodings() {
        QStringList failed;
        TranscriptBox* b = box();
        b->setFocus();
        settle(50);
        for (const char* id : {"latin-1", "utf-8"}) {
            const Encoding* encoding = encodingById(id);
            const std::unique_ptr<QMenu> menu(b->createContextMenu());
            QAction* item = nullptr;
            for (QAction* action : menu->findChildren<QAction*>())
                if (encoding && action->text() == encoding->menuText()) item = action;
            if (!item) {
                failed << QString("no menu item for %1").arg(id);
                continue;
            }
            const qsizetype length = b->model().length();
            const bool atEnd = b->editor().caretPosition() == length;
            PaintWatch watch;
            QElapsedTimer clock;
            double paintedMs = -1;
            watch.onPaint = [&] {
                if (paintedMs < 0) paintedMs = clock.nsecsElapsed() / 1e6;
            };
            b->viewport()->installEventFilter(&watch);
            clock.start();
            item->trigger();
            const double switchedMs = clock.nsecsElapsed() / 1e6;
            waitUntil([&] { return paintedMs >= 0; }, 60000);
            b->viewport()->removeEventFilter(&watch);
            // ASCII reads the same in every encoding: the text and the caret stay.
            if (&b->model().encoding() != encoding) failed << QString("not read in %1").arg(id);
            if (b->model().length() != length) failed << "the length changed with the encoding";
            if (atEnd && b->editor().caretPosition() != length) failed << "the caret moved";
            if (paintedMs < 0) failed << "no repaint after the switch";

            const KeyTiming up = timeKey(b, Qt::Key_PageUp, {});
            if (up.caret >= length) failed << "PageUp did not move the caret";
            const KeyTiming end = timeKey(b, Qt::Key_End, {}, Qt::ControlModifier);
            if (end.caret != length) failed << "Ctrl+End did not reach the end";
            const KeyTiming key = timeKey(b, Qt::Key_A, "a");
            if (key.length != length + 1) failed << "a key was not handled";
            // Past the pacer's shortest time between two arrivals since the last one (16 ms), so
            // that the arrival's own handling is timed, not that wait.
            settle(50);
            double arrived = -1, arrivalPainted = -1;
            if (!line(&arrived, &arrivalPainted))
                failed << "received text not shown again with the caret at the end";
            row.notes << QString(
                             "%1: switched %2 ms, repainted %3 ms; then handled/painted ms: "
                             "PageUp %4, Ctrl+End %5, key %6, arrival %7/%8")
                             .arg(id, ms(switchedMs), ms(paintedMs), describe(up), describe(end),
                                  describe(key), ms(arrived), ms(arrivalPainted));
        }
        failed.removeDuplicates();
        return failed;
    }

    // Letters typed into the shown transcript, as the case says; the failed checks. Each case
    // ends with a line that must show the received text again, the edits dropped.
    QStringList typeIntoTranscript() {
        QStringList failed;
        box()->setFocus();
        settle(50);
        const char* notShown = "received text not shown again with the caret at the end";
        if (o.name == "rearrive") {
            row.notes << "100 keys at the start: " + typeLetters(100, false, failed);
            double returned = -1, painted = -1;
            if (!line(&returned, &painted)) failed << notShown;
            row.notes
                << QString("arrival: handled %1 ms, painted %2 ms").arg(ms(returned), ms(painted));
            return failed;
        }
        row.notes << "trickling: " + typeLetters(o.name == "trickle" ? 20 : 10, true, failed);
        if (o.name != "trickle") {
            if (!line()) failed << notShown;
            row.notes << "silent: " + typeLetters(10, false, failed);
        }
        if (!line()) failed << notShown;
        failed.removeDuplicates();
        return failed;
    }
};

// The cases that type letters into the shown transcript.
const QStringList kTyping{"trickle", "start", "middle", "rearrive"};
// The cases on the crlf stream, each run at the largest size only.
const QStringList kOnCrlf = QStringList{"type", "key",  "drip", "idle",     "paste", "find",
                                         "save", "busy", "encoding", "times", "hex",  "tls"} +
                           kTyping;
// The cases that log the crlf stream, at every size named.
const QStringList kLogging{"lograw", "logtext"};
// Other cases on the crlf stream, at every size named.
const QStringList kAtEverySize{"hexingest"};

// The reference for the crlf rows: the same feeder read by a bare recv() loop into a buffer that
// keeps nothing, timed from the connect as the window is from its Connect. The match says that
// every byte came.
Row readPlain(const Options& o) {
    Row row;
    row.name = o.name;
    row.mib = o.mib;
    const qint64 total = Payload::sizeFor("crlf", o.mib);
    row.bytes = double(total);
    Feeder feeder("crlf", total, 0);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(feeder.port());
    row.baseMiB = mibOf(statusKiB("VmRSS"));
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    qint64 got = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        std::vector<char> buffer(64 << 10);
        for (ssize_t n; got < total && (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            got += n;
    }
    row.seconds = clock.nsecsElapsed() / 1e9;
    row.cpu = cpuSeconds() - cpu0;
    row.peakMiB = mibOf(statusKiB("VmHWM"));
    ::close(fd);
    row.match = got == total ? "yes" : "NO";
    return row;
}

Row runWindow(const Options& o) {
    if (o.name == "plain") return readPlain(o);
    Run run(o, kOnCrlf.contains(o.name) || kLogging.contains(o.name) ||
                       kAtEverySize.contains(o.name) || o.name == "limited"
                   ? "crlf"
                   : o.name);
    if (o.name == "limited") {
        const QStringList failed = run.floodPastTheLimit();
        run.row.notes << (failed.isEmpty() ? "checks ok" : "checks FAILED: " + failed.join(", "));
        run.row.failed = !failed.isEmpty();
        run.row.match = failed.isEmpty() ? "yes" : "NO";
        return run.row;
    }
    bool ok = run.ingest();
    if (o.name == "drip") run.drip();
    if (o.name == "idle") run.idle();
    ok = ok && run.matches();
    if (o.name == "huge") ok = run.copiesExactly() && ok;
    QStringList failed;
    if (o.name == "key" || o.scale) failed = run.typeKeys();
    if (kTyping.contains(o.name)) failed = run.typeIntoTranscript();
    if (o.name == "paste") failed = run.pasteBlock();
    if (o.name == "find") failed = run.findInTranscript();
    if (o.name == "save") failed = run.saveTranscript();
    if (o.name == "busy") failed = run.workWhileTrickling();
    if (o.name == "encoding") failed = run.switchEncodings();
    if (o.name == "times") failed = run.showTimes();
    if (o.name == "hex") failed = run.hexView();
    if (kLogging.contains(o.name)) failed = run.checkLog();
    if (o.scale || !failed.isEmpty())
        run.row.notes << (failed.isEmpty() ? "checks ok" : "checks FAILED: " + failed.join(", "));
    run.row.failed = !failed.isEmpty();
    run.row.match = ok ? "yes" : "NO";
    return run.row;
}

int child(const QStringList& args) {
    // The limited case runs as under `ulimit -v 3000000`, a shared host's or a container's.
    if (args.value(0) == "limited") {
        const rlimit limit{rlim_t(3000000) * 1024, rlim_t(3000000) * 1024};
        setrlimit(RLIMIT_AS, &limit);
    }
    // The test authority, as a user would add one.
    if (args.value(0) == "tls") qputenv("SSL_CERT_FILE", TOLVIK_TEST_CERTS "/ca.pem");
    Options o;
    o.name = args.value(0);
    o.mib = args.value(1).toDouble();
    o.dripMs = args.value(2).toInt();
    o.scale = args.value(3) == "scale";
    const Row row = runWindow(o);
    print(row);
    return row.match == "NO" || row.failed ? 1 : 0;
}

// Runs one case in a child process and echoes its row: its seconds, and whether all went well.
struct Outcome {
    double seconds = -1;
    bool ok = false;
};
Outcome runChild(const QString& name, const QString& mib, int dripMs, bool scale) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(),
            {"--child", name, mib, QString::number(dripMs), scale ? "scale" : ""});
    p.waitForFinished(-1);
    const QByteArray out = p.readAllStandardOutput();
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
    Outcome outcome;
    outcome.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    const QList<QByteArray> fields = out.trimmed().split('\n').last().split('|');
    if (fields.size() > 3) outcome.seconds = fields[3].trimmed().toDouble();
    return outcome;
}

int runScale() {
    printHeader();
    const Outcome base = runChild("crlf", "64", 0, false);  // for the ratio
    const Outcome gib = runChild("crlf", "1024", 0, true);
    const Outcome large = runChild("crlf", "3072", 0, true);
    if (base.seconds > 0 && gib.seconds > 0)
        std::printf("\n1 GiB takes %.1fx the time of 64 MiB (target at most 17x)\n",
                    gib.seconds / base.seconds);
    return gib.ok && large.ok ? 0 : 1;
}

// With TOLVIK_BENCH_SLOW_EVENTS=<ms> set, prints each event that took longer than that to handle:
// what held up the event loop during a stall.
class TracingApp : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        static const qint64 slowNs =
            qEnvironmentVariableIntValue("TOLVIK_BENCH_SLOW_EVENTS") * qint64(1000000);
        if (slowNs <= 0) return QApplication::notify(receiver, event);
        const qint64 start = monotonicNs();
        const int type = event->type();  // the event may be gone after it was handled
        const bool handled = QApplication::notify(receiver, event);
        const qint64 took = monotonicNs() - start;
        if (took > slowNs)
            std::fprintf(stderr, "event %d to %s took %.1f ms\n", type,
                         receiver->metaObject()->className(), took / 1e6);
        return handled;
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 5 && std::strcmp(argv[1], "--feed") == 0)
        return feed(argv[2], QByteArray(argv[3]).toLongLong(), std::atoi(argv[4]));
    if (argc == 5 && std::strcmp(argv[1], "--feed-tls") == 0)
        return feedTls(argv[2], QByteArray(argv[3]).toLongLong());
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt wants a private runtime directory and warns in every process without one; the cases'
    // processes share this one, which the first process removes when it ends.
    static char runtime[] = "/tmp/tolvik-bench-XXXXXX";
    if (!qEnvironmentVariableIsSet("XDG_RUNTIME_DIR") && ::mkdtemp(runtime)) {
        qputenv("XDG_RUNTIME_DIR", runtime);
        std::atexit([] { ::rmdir(runtime); });
    }
    TracingApp app(argc, argv);
    QApplication::setFont(Form1::applicationFont());
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == "--child") return child(args.mid(1));
    if (args.contains("--scale")) return runScale();

    QStringList sizes{"16", "64"};
    QStringList cases{"crlf", "lf", "short", "blank", "huge", "type", "key", "drip", "idle"};
    int dripSeconds = 10;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--mib")
            sizes = args[i + 1].split(',');
        else if (args[i] == "--cases")
            cases = args[i + 1].split(',');
        else if (args[i] == "--drip-seconds")
            dripSeconds = args[i + 1].toInt();
    }
    double largest = 0;
    for (const QString& s : sizes) largest = qMax(largest, s.toDouble());
    printHeader();
    int failures = 0;
    for (const QString& c : cases) {
        QStringList caseSizes = sizes;
        if (c == "huge") caseSizes = {QString::number(qMin(16.0, largest))};
        if (c == "blank") caseSizes = {QString::number(qMin(8.0, largest))};
        if (kOnCrlf.contains(c)) caseSizes = {QString::number(largest)};
        for (const QString& mib : caseSizes)
            if (!runChild(c, mib, c == "drip" ? dripSeconds * 1000 : 0, false).ok) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
