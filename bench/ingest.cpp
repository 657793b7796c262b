// Ingest benchmark: the real window and socket control taking in a stream from a loopback feeder.
//
//   tolvik_bench [--mib 16,64] [--cases crlf,lf,huge,blank,bare,drip,idle] [--drip-seconds 10]
//
// Each case runs in a child process of its own (so peak memory is that case's alone) and prints
// one row: case, MiB, seconds, MB/s, peak RSS, longest event-loop stall, CPU, transcript match.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <cstdio>
#include <cstring>

#include "window/Form1.h"

using namespace tolvik;

namespace {

// The stream the feeder sends: 70-byte numbered lines ending in CR LF or LF, one line with no
// break at all, or nothing but line breaks (blank). Made piece by piece, so neither side needs to hold all of it.
class Payload {
public:
    Payload(QString mode, qint64 total) : mode_(std::move(mode)), total_(total) {}
    bool atEnd() const { return sent_ >= total_; }
    QByteArray next(qint64 max = 1 << 20) {
        QByteArray out;
        const qint64 want = qMin(max, total_ - sent_);
        out.reserve(want + 80);
        if (mode_ == "blank") {
            out.fill('\n', want);
        } else if (mode_ == "huge") {
            static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz ";
            for (qint64 i = 0; i < want; ++i) out.append(digits[(sent_ + i) % 37]);
        } else {
            while (pending_.size() < want) pending_ += line(line_++);
            out = pending_.left(want);
            pending_.remove(0, want);
        }
        sent_ += out.size();
        return out;
    }

private:
    QByteArray line(qint64 n) const {
        const QByteArray end = mode_ == "lf" ? "\n" : "\r\n";
        QByteArray text = QByteArray::number(n).rightJustified(9, '0') + " ";
        while (text.size() < 70 - end.size()) text.append(char('a' + text.size() % 26));
        return text + end;
    }
    QString mode_;
    qint64 total_;
    qint64 sent_ = 0;
    qint64 line_ = 0;
    QByteArray pending_;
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

qint64 peakRssKiB() {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A one-connection server on 127.0.0.1: writes the payload, then, for a drip, one byte a
// millisecond for `dripMs`; then holds the connection until its peer closes. It runs as a process
// of its own, so that the measured process holds nothing but the window's own memory.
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
    Payload payload(mode, total);
    while (!payload.atEnd()) {
        const QByteArray piece = payload.next();
        for (qint64 at = 0; at < piece.size();) {
            const ssize_t n = ::send(c, piece.constData() + at, piece.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return 1;
            at += n;
        }
    }
    std::printf("sent\n");
    std::fflush(stdout);
    for (int i = 0; i < dripMs; ++i) {
        ::send(c, "x", 1, MSG_NOSIGNAL);
        ::usleep(1000);
    }
    std::printf("dripped\n");
    std::fflush(stdout);
    char byte;
    while (::recv(c, &byte, 1, 0) > 0) {
    }
    return 0;
}

class Feeder {
public:
    Feeder(const QString& mode, qint64 total, int dripMs) {
        process_.start(QCoreApplication::applicationFilePath(),
                       {"--feed", mode, QString::number(total), QString::number(dripMs)});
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

private:
    QProcess process_;
    quint16 port_ = 0;
    QByteArray output_;
};

struct Row {
    QString name;
    double mib = 0, seconds = 0, peakMiB = 0, stallMs = 0, cpu = 0;
    QString match = "-";
    QString extra;
};

void print(const Row& r) {
    std::printf("| %-5s | %5.0f | %8.3f | %8.1f | %8.0f | %8.0f | %6.2f | %-5s | %s\n",
                qPrintable(r.name), r.mib, r.seconds,
                r.seconds > 0 ? r.mib * 1.048576 / r.seconds : 0, r.peakMiB, r.stallMs, r.cpu,
                qPrintable(r.match), qPrintable(r.extra));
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

QByteArray hashOf(const QString& text) {
    return QCryptographicHash::hash(
        QByteArrayView(reinterpret_cast<const char*>(text.constData()), text.size() * 2),
        QCryptographicHash::Sha1);
}

Row runWindow(const QString& mode, double mib, int dripMs) {
    const QString stream = mode == "drip" || mode == "idle" ? "crlf" : mode;
    const qint64 total = qint64(mib * 1024 * 1024);
    const QByteArray expected = expectedHash(stream, total);
    Feeder feeder(stream, total, dripMs);
    Form1 form;
    form.show();
    Heartbeat beat;
    form.TxtIP->setText("127.0.0.1");
    form.TxtPort->setText(QString::number(feeder.port()));
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    form.CmdConnect->click();
    const bool done = waitUntil([&] { return form.TxtData->textLength() >= total; }, 600000);
    Row row;
    row.name = mode;
    row.mib = mib;
    row.seconds = clock.nsecsElapsed() / 1e9;
    row.cpu = cpuSeconds() - cpu0;
    row.stallMs = beat.longest;
    row.peakMiB = peakRssKiB() / 1024.0;  // before the checks below, which copy the text
    if (!done) row.extra = "timed out";
    if (mode == "drip") {
        // CPU per second of a slow drip on top of the whole transcript.
        waitUntil([&] { return feeder.said("sent"); }, 10000);
        const double c0 = cpuSeconds();
        QElapsedTimer t;
        t.start();
        beat.reset();
        waitUntil([&] { return feeder.said("dripped"); }, dripMs + 10000);
        waitUntil([] { return false; }, 100);
        const qint64 shown = form.TxtData->textLength() - total;
        row.extra = QString("drip: %1 bytes shown, CPU %2 % of a core, stall %3 ms")
                        .arg(shown)
                        .arg(100 * (cpuSeconds() - c0) / (t.elapsed() / 1000.0), 0, 'f', 1)
                        .arg(beat.longest);
        row.match = hashOf(form.TxtData->text().left(total)) == expected ? "yes" : "NO";
    } else if (mode == "idle") {
        beat.timer.stop();
        const double c0 = cpuSeconds();
        QEventLoop idle;
        QTimer::singleShot(3000, &idle, &QEventLoop::quit);
        idle.exec();
        row.extra =
            QString("idle CPU %1 % of a core").arg(100 * (cpuSeconds() - c0) / 3, 0, 'f', 2);
        row.match = hashOf(form.TxtData->text()) == expected ? "yes" : "NO";
    } else {
        const QString shown = form.TxtData->text();
        row.match = shown.size() == total && hashOf(shown) == expected ? "yes" : "NO";
    }
    return row;
}

// The text box's own ceiling: the same text inserted straight into a bare QPlainTextEdit.
Row runBare(double mib) {
    Payload payload("crlf", qint64(mib * 1024 * 1024));
    QPlainTextEdit box;
    box.resize(433, 187);
    box.setUndoRedoEnabled(false);
    box.show();
    Heartbeat beat;
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    while (!payload.atEnd()) {
        QTextCursor c(box.document());
        c.movePosition(QTextCursor::End);
        c.insertText(QString::fromLatin1(payload.next()));
        box.ensureCursorVisible();
        QCoreApplication::processEvents();
    }
    Row row;
    row.name = "bare";
    row.mib = mib;
    row.seconds = clock.nsecsElapsed() / 1e9;
    row.cpu = cpuSeconds() - cpu0;
    row.stallMs = beat.longest;
    row.peakMiB = peakRssKiB() / 1024.0;
    return row;
}

int child(const QStringList& args) {
    const QString mode = args.value(0);
    const double mib = args.value(1).toDouble();
    const int dripMs = args.value(2).toInt();
    const Row row = mode == "bare" ? runBare(mib) : runWindow(mode, mib, dripMs);
    print(row);
    return row.match == "NO" ? 1 : 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 5 && std::strcmp(argv[1], "--feed") == 0)
        return feed(argv[2], QByteArray(argv[3]).toLongLong(), std::atoi(argv[4]));
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setFont(Form1::applicationFont());
    QStringList args = app.arguments().mid(1);
    if (args.value(0) == "--child") return child(args.mid(1));

    QStringList sizes{"16", "64"}, cases{"crlf", "lf", "huge", "blank", "bare", "drip", "idle"};
    int dripSeconds = 10;
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--mib")
            sizes = args[i + 1].split(',');
        else if (args[i] == "--cases")
            cases = args[i + 1].split(',');
        else if (args[i] == "--drip-seconds")
            dripSeconds = args[i + 1].toInt();
    }
    std::printf(
        "| case  |   MiB |  seconds |     MB/s | peak RSS MiB | stall ms | CPU s | match | "
        "notes\n");
    std::printf(
        "|-------|------:|---------:|---------:|---------:|---------:|-------:|-------|------\n");
    std::fflush(stdout);
    int failures = 0;
    for (const QString& c : cases) {
        QStringList caseSizes = sizes;
        if (c == "huge") caseSizes = {QString::number(qMin(16.0, sizes.first().toDouble()))};
        if (c == "blank") caseSizes = {QString::number(qMin(2.0, sizes.first().toDouble()))};
        if (c == "drip" || c == "idle") caseSizes = {sizes.last()};
        for (const QString& mib : caseSizes) {
            QProcess p;
            p.setProcessChannelMode(QProcess::ForwardedChannels);
            p.start(QCoreApplication::applicationFilePath(),
                    {"--child", c, mib, QString::number(c == "drip" ? dripSeconds * 1000 : 0)});
            p.waitForFinished(-1);
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
