#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <atomic>
#include <mutex>
#include <thread>

#include "tests/fakes/RawSocket.h"

namespace tolvik::test {

// A one-connection server on 127.0.0.1 in a thread of its own that misbehaves on purpose.
// It keeps a copy of every byte it managed to send, and of every byte it received.
class HostileServer {
public:
    enum class Mode {
        Garbage,      // random binary with NUL, invalid UTF-8, ANSI escapes and markup; stays open
        HugeLine,     // one line of `size` bytes with no line break; stays open
        EmptyLines,   // `size` line feeds and nothing else; stays open
        Drip,         // one byte every millisecond for `size` milliseconds; stays open
        ResetMidway,  // half of `size` bytes, then a reset (RST)
        HalfClose,    // `size` bytes, then shuts its sending side; keeps reading
        Silent,       // accepts and never sends
        CloseAtOnce,  // accepts and closes
        Echo,         // sends back nothing, keeps everything it receives
        Pieces,       // the given payload in pieces of random size, with pauses; stays open
    };

    explicit HostileServer(QByteArray payload) : HostileServer(Mode::Pieces, payload.size()) {
        payload_ = std::move(payload);
        start();
    }
    HostileServer(Mode mode, qint64 size) : mode_(mode), size_(size) {
        if (mode != Mode::Pieces) start();
    }

    ~HostileServer() {
        stop_ = true;
        // Wakes an accept that still waits: a shutdown does on Linux, only a close on Windows.
#ifdef _WIN32
        raw::close(listener_);
        thread_.join();
#else
        raw::shutdownBoth(listener_);
        thread_.join();
        raw::close(listener_);
#endif
    }

    quint16 port() const { return port_; }
    bool finished() const { return finished_; }  // everything of the mode was sent
    QByteArray sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    QByteArray received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

    // Random bytes that exercise a terminal: NUL, invalid UTF-8, escapes, markup, CR, LF.
    static QByteArray garbage(qint64 size, quint32 seed) {
        static const QByteArray pieces[] = {
            QByteArray("\0", 1), "\xff\xfe",         "\xc0\x80", "\x1b[31;1m", "\x1b]0;title\x07",
            "<b>x</b>",          "<img src=y>",      "\r",       "\n",         "\r\n",
            "\xe2\x82",          "\xf0\x9f\x98\x80", "plain "};
        QRandomGenerator rng(seed);
        QByteArray out;
        while (out.size() < size) {
            if (rng.bounded(3) == 0)
                out.append(char(rng.bounded(256)));
            else
                out.append(pieces[rng.bounded(int(std::size(pieces)))]);
        }
        return out;
    }

private:
    void start() {
        listener_ = raw::tcp();
        port_ = raw::listenLoopback(listener_, 1);
        thread_ = std::thread([this] { run(); });
    }
    void run() {
        const raw::Handle c = raw::acceptOne(listener_);
        if (c == raw::kNone) return;
        raw::setNonBlocking(c);
        switch (mode_) {
            case Mode::Garbage:
                send(c, garbage(size_, 1));
                break;
            case Mode::HugeLine:
                send(c, QByteArray(size_, 'h'));
                break;
            case Mode::EmptyLines:
                send(c, QByteArray(size_, '\n'));
                break;
            case Mode::Drip:
                for (qint64 i = 0; i < size_ && !stop_; ++i) {
                    send(c, QByteArray(1, char('a' + i % 26)));
                    raw::sleepMs(1);
                }
                break;
            case Mode::ResetMidway: {
                // A reset that comes before the client has finished its own connection test
                // makes Qt connect again, to the listen queue; reset a stream, not a handshake.
                raw::sleepMs(100);
                send(c, garbage(size_ / 2, 2));
                raw::resetOnClose(c);
                raw::close(c);
                finished_ = true;
                return;
            }
            case Mode::HalfClose:
                send(c, garbage(size_, 3));
                raw::shutdownSending(c);
                break;
            case Mode::CloseAtOnce:
                raw::close(c);
                finished_ = true;
                return;
            case Mode::Pieces: {
                QRandomGenerator rng(4);
                for (qint64 at = 0; at < payload_.size() && !stop_;) {
                    const qint64 n = qMin<qint64>(rng.bounded(1, 70000), payload_.size() - at);
                    send(c, payload_.mid(at, n));
                    at += n;
                    if (rng.bounded(8) == 0) raw::sleepMs(1);
                }
                break;
            }
            case Mode::Silent:
            case Mode::Echo:
                break;
        }
        finished_ = true;
        char buffer[65536];
        while (!stop_) {
            const qint64 n = raw::receiveSome(c, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                received_.append(buffer, n);
            } else if (n == 0 || !raw::wouldBlock()) {
                break;
            } else {
                raw::sleepMs(1);
            }
        }
        raw::close(c);
    }

    void send(raw::Handle c, const QByteArray& bytes) {
        for (qint64 at = 0; at < bytes.size() && !stop_;) {
            const qint64 n = raw::sendSome(c, bytes.constData() + at, bytes.size() - at);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                sent_.append(bytes.constData() + at, n);
                at += n;
            } else if (n < 0 && raw::wouldBlock()) {
                raw::sleepUs(200);
            } else {
                return;
            }
        }
    }

    Mode mode_;
    qint64 size_;
    QByteArray payload_;
    raw::Handle listener_ = raw::kNone;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    QByteArray sent_, received_;
    std::thread thread_;
};

}  // namespace tolvik::test
