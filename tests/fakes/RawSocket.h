#pragma once

// The few plain socket calls the test peers make, on POSIX and on Winsock alike. The peers use
// them rather than Qt's sockets where they must act without an event loop, from threads of their
// own, or do what Qt does not offer (a reset, a listen queue left full).
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <QtGlobal>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tolvik::test::raw {

#ifdef _WIN32
using Handle = SOCKET;
inline constexpr Handle kNone = INVALID_SOCKET;
#else
using Handle = int;
inline constexpr Handle kNone = -1;
#endif

// A TCP socket; Winsock is started for it first.
inline Handle tcp() {
#ifdef _WIN32
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
    return ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
#else
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
#endif
}

inline sockaddr_in loopback(quint16 port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

// Listens on 127.0.0.1 at a port the system chooses; 0 when it could not.
inline quint16 listenLoopback(Handle s, int backlog) {
    sockaddr_in a = loopback(0);
    socklen_t length = sizeof a;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
        return 0;
    return ntohs(a.sin_port);
}

inline void setNonBlocking(Handle s) {
#ifdef _WIN32
    u_long on = 1;
    ::ioctlsocket(s, FIONBIO, &on);
#else
    ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK);
#endif
}

inline void connectLoopback(Handle s, quint16 port) {
    const sockaddr_in to = loopback(port);
    ::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Whether `s` has something to read (or a connection to accept) within `ms`.
inline bool readable(Handle s, int ms) {
#ifdef _WIN32
    WSAPOLLFD ready{s, POLLRDNORM, 0};
    return ::WSAPoll(&ready, 1, ms) == 1;
#else
    pollfd ready{s, POLLIN, 0};
    return ::poll(&ready, 1, ms) == 1;
#endif
}

inline Handle acceptOne(Handle listener) { return ::accept(listener, nullptr, nullptr); }

// What one send or receive moved; -1 for a failure, with wouldBlock() telling a full or empty
// buffer of a non-blocking socket.
inline qint64 sendSome(Handle s, const char* data, qint64 size) {
#ifdef _WIN32
    return ::send(s, data, int(qMin<qint64>(size, 1 << 30)), 0);
#else
    return ::send(s, data, size_t(size), MSG_NOSIGNAL);
#endif
}
inline qint64 receiveSome(Handle s, char* data, qint64 size) {
#ifdef _WIN32
    return ::recv(s, data, int(qMin<qint64>(size, 1 << 30)), 0);
#else
    return ::recv(s, data, size_t(size), 0);
#endif
}
inline bool wouldBlock() {
#ifdef _WIN32
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
#else
    return errno == EAGAIN || errno == EWOULDBLOCK;
#endif
}

// Closing then sends a reset (RST) rather than an orderly end.
inline void resetOnClose(Handle s) {
    const linger hard{1, 0};
    ::setsockopt(s, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
}

inline void shutdownSending(Handle s) {
#ifdef _WIN32
    ::shutdown(s, SD_SEND);
#else
    ::shutdown(s, SHUT_WR);
#endif
}
inline void shutdownBoth(Handle s) {
#ifdef _WIN32
    ::shutdown(s, SD_BOTH);
#else
    ::shutdown(s, SHUT_RDWR);
#endif
}

inline void close(Handle s) {
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

inline void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
inline void sleepUs(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

}  // namespace tolvik::test::raw
