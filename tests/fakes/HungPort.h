#pragma once

#include <QtGlobal>

#include "tests/fakes/RawSocket.h"

namespace tolvik::test {

// A port on 127.0.0.1 where connection attempts hang: its listener's queue is full, so Linux
// drops further SYNs and the attempt neither succeeds nor fails until its time limit. (Windows
// itself refuses when the queue is full; under Wine the sockets are Linux's.)
class HungPort {
public:
    HungPort() {
        listener_ = raw::tcp();
        port_ = raw::listenLoopback(listener_, 0);
        for (raw::Handle& filler : fillers_) {  // fill the queue: these are never accepted
            filler = raw::tcp();
            raw::setNonBlocking(filler);
            raw::connectLoopback(filler, port_);
        }
        raw::sleepMs(50);
    }
    ~HungPort() {
        for (raw::Handle filler : fillers_) raw::close(filler);
        raw::close(listener_);
    }
    quint16 port() const { return port_; }

private:
    raw::Handle listener_;
    raw::Handle fillers_[2];
    quint16 port_ = 0;
};

}  // namespace tolvik::test
