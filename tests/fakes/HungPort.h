#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtGlobal>

namespace tolvik::test {

// A port on 127.0.0.1 where connection attempts hang: its listener's queue is full, so Linux
// drops further SYNs and the attempt neither succeeds nor fails until its time limit.
class HungPort {
public:
    HungPort() {
        listener_ = open();
        sockaddr_in a = address(0);
        socklen_t len = sizeof a;
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), len);
        ::listen(listener_, 0);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        for (int& filler : fillers_) {  // fill the queue: these are never accepted
            filler = open();
            sockaddr_in to = address(port_);
            ::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to);
        }
        ::usleep(50000);
    }
    ~HungPort() {
        for (int filler : fillers_) ::close(filler);
        ::close(listener_);
    }
    quint16 port() const { return port_; }

private:
    static int open() { return ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0); }
    static sockaddr_in address(quint16 port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }
    int listener_;
    int fillers_[2];
    quint16 port_ = 0;
};

}  // namespace tolvik::test
