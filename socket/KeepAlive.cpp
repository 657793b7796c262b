#include "socket/KeepAlive.h"

#ifdef _WIN32
// mstcpip.h needs what winsock2.h declares: the order matters.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
// clang-format on
#ifndef TCP_KEEPCNT
#define TCP_KEEPCNT 16  // Windows 10 1703 and later; MinGW's headers do not name it
#endif
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace tolvik {

#ifdef _WIN32
bool KeepAlive::apply(qintptr descriptor) {
    const SOCKET s = SOCKET(descriptor);
    const BOOL on = TRUE;  // as well as the times below, where a system takes only this
    ::setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&on), sizeof on);
    tcp_keepalive values{1, ULONG(kIdleSeconds * 1000), ULONG(kIntervalSeconds * 1000)};
    DWORD returned = 0;
    const bool set = ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0,
                                &returned, nullptr, nullptr) == 0;
    // Windows 10 1703 and later take the count too; older ones refuse it and keep their own
    // (10 probes, about 160 s in all).
    const DWORD probes = kProbes;
    ::setsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes),
                 sizeof probes);
    return set;
}
#else
bool KeepAlive::apply(qintptr descriptor) {
    const int s = int(descriptor);
    const auto set = [s](int level, int name, int value) {
        return ::setsockopt(s, level, name, &value, sizeof value) == 0;
    };
    bool ok = set(SOL_SOCKET, SO_KEEPALIVE, 1);
#ifdef TCP_KEEPIDLE
    ok = set(IPPROTO_TCP, TCP_KEEPIDLE, kIdleSeconds) && ok;
#elif defined(TCP_KEEPALIVE)
    ok = set(IPPROTO_TCP, TCP_KEEPALIVE, kIdleSeconds) && ok;  // macOS's name for it
#endif
    ok = set(IPPROTO_TCP, TCP_KEEPINTVL, kIntervalSeconds) && ok;
    ok = set(IPPROTO_TCP, TCP_KEEPCNT, kProbes) && ok;
    return ok;
}
#endif

}  // namespace tolvik
