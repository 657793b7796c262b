#pragma once

#include <QtGlobal>
#include <atomic>
#include <thread>

#include "tests/fakes/RawSocket.h"

namespace tolvik::test {

// Why the tests of resets are skipped in the Windows build: under Wine a reset (RST) from the
// peer is not told to the Qt socket, which then waits for an end that never comes. Real Windows
// has not run them.
inline constexpr char kResetsUnderWine[] =
    "under Wine a peer's reset never reaches the Qt socket (real Windows untested)";

// A loopback peer that accepts connections and resets each one (SO_LINGER {1, 0}, then close),
// or with `hangUp` closes each in the ordinary way: the handshake succeeds, and nobody serves.
// Plain sockets, so that the reset does not wait for an event loop: in AtOnce mode a
// thread of its own accepts and resets within microseconds of the handshake; in OnDemand mode the
// test resets the next connection when it chooses. It counts the connections it accepted.
class ResetPeer {
public:
    enum class Mode { OnDemand, AtOnce };

    explicit ResetPeer(Mode mode, bool hangUp = false) : hangUp_(hangUp) {
        listener_ = raw::tcp();
        port_ = raw::listenLoopback(listener_, 128);
        if (port_ == 0) return;
        if (mode == Mode::AtOnce)
            thread_ = std::thread([this] {
                while (!stop_) resetNext(20);
            });
    }
    ~ResetPeer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        raw::close(listener_);
    }
    ResetPeer(const ResetPeer&) = delete;
    ResetPeer& operator=(const ResetPeer&) = delete;

    // 0 when the peer could not listen.
    quint16 port() const { return port_; }
    // Connections accepted (and reset) so far.
    int accepted() const { return accepted_; }

    // Accepts the next connection, waiting at most `timeoutMs` for one, and resets it.
    bool resetNext(int timeoutMs = 5000) {
        if (!raw::readable(listener_, timeoutMs)) return false;
        const raw::Handle connection = raw::acceptOne(listener_);
        if (connection == raw::kNone) return false;
        if (!hangUp_) raw::resetOnClose(connection);
        raw::close(connection);
        ++accepted_;
        return true;
    }

private:
    const bool hangUp_;
    raw::Handle listener_ = raw::kNone;
    quint16 port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tolvik::test
