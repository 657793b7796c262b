#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QRandomGenerator>
#include <atomic>
#include <mutex>
#include <thread>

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
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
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
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(listener_, 1);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    void run() {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0) return;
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
                    ::usleep(1000);
                }
                break;
            case Mode::ResetMidway: {
                // A reset that comes before the client has finished its own connection test
                // makes Qt connect again, to the listen queue; reset a stream, not a handshake.
                ::usleep(100000);
                send(c, garbage(size_ / 2, 2));
                linger hard{1, 0};
                ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
                ::close(c);
                finished_ = true;
                return;
            }
            case Mode::HalfClose:
                send(c, garbage(size_, 3));
                ::shutdown(c, SHUT_WR);
                break;
            case Mode::CloseAtOnce:
                ::close(c);
                finished_ = true;
                return;
            case Mode::Pieces: {
                QRandomGenerator rng(4);
                for (qint64 at = 0; at < payload_.size() && !stop_;) {
                    const qint64 n = qMin<qint64>(rng.bounded(1, 70000), payload_.size() - at);
                    send(c, payload_.mid(at, n));
                    at += n;
                    if (rng.bounded(8) == 0) ::usleep(1000);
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
            const ssize_t n = ::recv(c, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                received_.append(buffer, n);
            } else if (n == 0) {
                break;
            } else {
                ::usleep(1000);
            }
        }
        ::close(c);
    }

    void send(int c, const QByteArray& bytes) {
        for (qint64 at = 0; at < bytes.size() && !stop_;) {
            const ssize_t n = ::send(c, bytes.constData() + at, size_t(bytes.size() - at),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                std::lock_guard lock(mutex_);
                sent_.append(bytes.constData() + at, n);
                at += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                ::usleep(200);
            } else {
                return;
            }
        }
    }

    Mode mode_;
    qint64 size_;
    QByteArray payload_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::mutex mutex_;
    QByteArray sent_, received_;
    std::thread thread_;
};

}  // namespace tolvik::test
