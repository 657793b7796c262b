#include "log/LoggedWinsock.h"

#include <QDateTime>
#include <new>

#include "socket/RemoteHost.h"

namespace tolvik {

LoggedWinsock::LoggedWinsock(Winsock& inner, SessionLog& log, Clock clock)
    : inner_(inner), log_(log), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

LoggedWinsock::~LoggedWinsock() {
    inner_.SetReadTap({});
    inner_.SetEvents(nullptr);
}

bool LoggedWinsock::startLog(const QString& path, SessionLog::Kind kind, bool append,
                             QString* error) {
    stopLog();
    if (!log_.start(path, kind, append, error)) return false;
    inner_.SetReadTap([this](QByteArrayView bytes, qint64 at) { read(bytes, at); });
    if (open_) tellConnected(openedAt_);
    return true;
}

void LoggedWinsock::stopLog() {
    inner_.SetReadTap({});
    log_.stop();
}

void LoggedWinsock::Close() {
    ended();
    inner_.Close();
}

void LoggedWinsock::Connect(const QString& remoteHost, const QString& remotePort) {
    ended();  // the open connection, if any, goes first
    host_ = remoteHost;
    port_ = remotePort;
    connecting_ = true;
    inner_.Connect(remoteHost, remotePort);
}

// Lines as they went: a line break ends each, and the last one ends with the data, broken or
// not (a control character sent alone is a line of its own).
void LoggedWinsock::SendData(const QString& data) {
    inner_.SendData(data);
    if (!log_.active()) return;
    const qint64 at = now();
    qsizetype start = 0;
    for (qsizetype i = 0; i < data.size(); ++i) {
        if (data[i] != u'\r' && data[i] != u'\n') continue;
        log_.sent(QStringView(data).sliced(start, i - start), at);
        if (data[i] == u'\r' && i + 1 < data.size() && data[i + 1] == u'\n') ++i;
        start = i + 1;
    }
    if (start < data.size()) log_.sent(QStringView(data).sliced(start), at);
}

void LoggedWinsock::SetEncoding(const Encoding& encoding) {
    inner_.SetEncoding(encoding);
    log_.setEncoding(encoding);
}

void LoggedWinsock::OnConnect() {
    opened(now());
    if (events_) events_->OnConnect();
}

void LoggedWinsock::OnClose() {
    ended();
    if (events_) events_->OnClose();
}

void LoggedWinsock::OnError(const SocketError& error) {
    ended();
    if (events_) events_->OnError(error);
}

void LoggedWinsock::OnDataArrival(qint32 bytesTotal) {
    if (events_) events_->OnDataArrival(bytesTotal);
}

// Bytes read before the notification that the connection opened: it opened first. This runs
// inside the socket's read: out of memory, the log stops and says so, and the reading goes on.
void LoggedWinsock::read(QByteArrayView bytes, qint64 at) noexcept {
    try {
        if (connecting_) opened(at);
        log_.received(bytes, at);
    } catch (const std::bad_alloc&) {
        log_.abandon(QStringLiteral("There was not enough memory to go on logging."));
    }
}

void LoggedWinsock::opened(qint64 at) {
    if (!std::exchange(connecting_, false)) return;
    open_ = true;
    openedAt_ = at;
    tellConnected(at);
}

// The open connection ended, by either side.
void LoggedWinsock::ended() {
    connecting_ = false;
    if (!std::exchange(open_, false)) return;
    log_.closed(now());
}

void LoggedWinsock::tellConnected(qint64 at) {
    bool ok = false;
    const quint16 port = port_.trimmed().toUShort(&ok);
    log_.connected(RemoteHost::parse(host_).name, ok ? port : 0, at);
}

}  // namespace tolvik
