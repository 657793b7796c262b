#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>
#include <atomic>
#include <thread>

namespace tolvik::test {

// A loopback peer that accepts connections and resets each one (SO_LINGER {1, 0}, then close),
// or with `hangUp` closes each in the ordinary way: the handshake succeeds, and nobody serves.
// Plain POSIX sockets, so that the reset does not wait for an event loop: in AtOnce mode a
// thread of its own accepts and resets within microseconds of the handshake; in OnDemand mode the
// test resets the next connection when it chooses. It counts the connections it accepted.
class ResetPeer {
public:
    enum class Mode { OnDemand, AtOnce };

    explicit ResetPeer(Mode mode, bool hangUp = false) : hangUp_(hangUp) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 128) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port_ = ntohs(address.sin_port);
        if (mode == Mode::AtOnce)
            thread_ = std::thread([this] {
                while (!stop_) resetNext(20);
            });
    }
    ~ResetPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    ResetPeer(const ResetPeer&) = delete;
    ResetPeer& operator=(const ResetPeer&) = delete;

    // 0 when the peer could not listen.
    quint16 port() const { return port_; }
    // Connections accepted (and reset) so far.
    int accepted() const { return accepted_; }

    // Accepts the next connection, waiting at most `timeoutMs` for one, and resets it.
    bool resetNext(int timeoutMs = 5000) {
        pollfd ready{listener_, POLLIN, 0};
        if (::poll(&ready, 1, timeoutMs) != 1) return false;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return false;
        const linger reset{1, 0};
        if (!hangUp_) ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(connection);
        ++accepted_;
        return true;
    }

private:
    const bool hangUp_;
    int listener_ = -1;
    quint16 port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tolvik::test
