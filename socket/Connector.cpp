#include "socket/Connector.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstring>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#endif

QT_BEGIN_NAMESPACE
Q_CORE_EXPORT QString qt_error_string(int errorCode);
QT_END_NAMESPACE

namespace tolvik {
namespace {

// The few calls that differ between Winsock and POSIX sockets.
#ifdef Q_OS_WIN
using SockLen = int;
int lastError() { return WSAGetLastError(); }
bool underWay(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS; }
void closeNative(qintptr descriptor) { ::closesocket(SOCKET(descriptor)); }
qintptr openNative(int family) {
    // Winsock must be started before its first call: Qt does so only while a socket of its own
    // exists. Started once, for the life of the program.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return -1;
    const SOCKET s = ::WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) return -1;
    u_long nonBlocking = 1;
    if (::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return -1;
    }
    return qintptr(s);
}
constexpr int kRefused = WSAECONNREFUSED, kTimedOut = WSAETIMEDOUT, kReset = WSAECONNRESET,
              kNotConnected = WSAENOTCONN;
#else
using SockLen = socklen_t;
int lastError() { return errno; }
bool underWay(int error) { return error == EINPROGRESS || error == EINTR; }
void closeNative(qintptr descriptor) { ::close(int(descriptor)); }
qintptr openNative(int family) {
    return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}
constexpr int kRefused = ECONNREFUSED, kTimedOut = ETIMEDOUT, kReset = ECONNRESET,
              kNotConnected = ENOTCONN;
#endif

QAbstractSocket::SocketError kindOf(int error) {
    if (error == kRefused) return QAbstractSocket::ConnectionRefusedError;
    if (error == kTimedOut) return QAbstractSocket::SocketTimeoutError;
    return QAbstractSocket::NetworkError;
}

// The address in the form connect() takes; its length, or 0 for an address of no known family.
SockLen socketAddress(const QHostAddress& address, quint16 port, sockaddr_storage& out) {
    std::memset(&out, 0, sizeof out);
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(address.toIPv4Address());
        return sizeof(sockaddr_in);
    }
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto* in = reinterpret_cast<sockaddr_in6*>(&out);
        in->sin6_family = AF_INET6;
        in->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in->sin6_addr, bytes.c, sizeof bytes.c);
        if (!address.scopeId().isEmpty())
            in->sin6_scope_id = QNetworkInterface::interfaceIndexFromName(address.scopeId());
        return sizeof(sockaddr_in6);
    }
    return 0;
}

// The error that ended the attempt on `descriptor`, or 0 while the kernel has it connected. A
// peer that accepts and resets at once may do so before this look: the connection is then gone.
int outcomeOf(qintptr descriptor) {
    int error = 0;
    SockLen length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length))
        return lastError();
    if (error != 0) return error;
    sockaddr_storage peer;
    length = sizeof peer;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
        const int lost = lastError();
        return lost == kNotConnected ? kReset : lost;
    }
    return 0;
}

}  // namespace

Connector::Connector(QObject* parent) : QObject(parent) {}

void Connector::closeDescriptor(qintptr descriptor) { closeNative(descriptor); }

Connector::~Connector() { abort(); }

void Connector::start(const QString& host, quint16 port) {
    abort();
    port_ = port;
    lastError_ = QAbstractSocket::HostNotFoundError;
    lastDescription_ = QStringLiteral("Host not found");
    // An address literal is tried at once: the connect is under way when start() returns.
    QHostAddress literal;
    if (literal.setAddress(host)) {
        addresses_ = {literal};
        tryNext();
        return;
    }
    // The answer comes to an object that outlives every connector, and is passed on only if
    // still wanted: Qt 6.4 leaks the callback of a lookup it is asked to abort.
    static QObject* const answers = new QObject;
    QHostInfo::lookupHost(
        host, answers,
        [self = QPointer<Connector>(this), generation = generation_](const QHostInfo& info) {
            if (self && self->generation_ == generation) self->resolved(info);
        });
}

// A lookup under way runs to its end, unheard.
void Connector::abort() {
    closeAttempt();
    addresses_.clear();
    next_ = 0;
    ++generation_;
}

void Connector::resolved(const QHostInfo& info) {
    addresses_ = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses_.isEmpty()) {
        lastDescription_ = info.errorString();
        fail();
        return;
    }
    tryNext();
}

// Starts a connect to the next address not yet tried; one refused at once moves on.
void Connector::tryNext() {
    while (next_ < addresses_.size()) {
        sockaddr_storage address;
        const SockLen length = socketAddress(addresses_[next_++], port_, address);
        if (length == 0) continue;
        const qintptr descriptor = openNative(address.ss_family);
        if (descriptor < 0) {
            note(lastError());
            continue;
        }
        if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), length) == 0 ||
            underWay(lastError())) {
            watch(descriptor);
            return;
        }
        note(lastError());
        closeNative(descriptor);
    }
    fail();
}

// The kernel tells that the connect ended by making the socket writable. Windows tells of a
// failed connect only in select()'s exception set, which no socket notifier of Qt's watches (its
// Exception notifier is for out-of-band data), and under Wine the failure never reaches the
// Write notifier either: there a timer looks every few milliseconds while the attempt lasts.
void Connector::watch(qintptr descriptor) {
    descriptor_ = descriptor;
    writable_ = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    connect(writable_, &QSocketNotifier::activated, this, &Connector::finishAttempt);
#ifdef Q_OS_WIN
    failedYet_ = new QTimer(this);
    connect(failedYet_, &QTimer::timeout, this, [this] {
        if (descriptor_ < 0) return;
        fd_set failed;
        FD_ZERO(&failed);
        FD_SET(SOCKET(descriptor_), &failed);
        timeval now{0, 0};
        if (::select(0, nullptr, nullptr, &failed, &now) == 1) finishAttempt();
    });
    failedYet_->start(5);
#endif
}

void Connector::finishAttempt() {
    if (descriptor_ < 0) return;
    const int error = outcomeOf(descriptor_);
    if (error == 0) {
        dropNotifiers();
        emit connected(std::exchange(descriptor_, -1));
        return;
    }
    note(error);
    closeAttempt();
    tryNext();
}

void Connector::note(int error) {
    lastError_ = kindOf(error);
    lastDescription_ = qt_error_string(error);
}

// Notifiers may be what is calling: they go once the event loop has them back.
void Connector::dropNotifiers() {
    if (writable_) {
        writable_->setEnabled(false);
        std::exchange(writable_, nullptr)->deleteLater();
    }
    if (failedYet_) {
        failedYet_->stop();
        std::exchange(failedYet_, nullptr)->deleteLater();
    }
}

void Connector::closeAttempt() {
    dropNotifiers();
    if (descriptor_ >= 0) closeNative(std::exchange(descriptor_, -1));
}

// Always through the event loop, so never from inside start(); an abort since then drops it.
void Connector::fail() {
    QTimer::singleShot(
        0, this,
        [this, generation = generation_, error = lastError_, description = lastDescription_] {
            if (generation == generation_) emit failed(error, description);
        });
}

}  // namespace tolvik
