#include "log/LoggedWinsock.h"

#include <QDateTime>

#include "socket/RemoteHost.h"

namespace tolvik {

LoggedWinsock::LoggedWinsock(Winsock& inner, SessionLog& log, Clock clock)
    : inner_(inner), log_(log), clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
}

LoggedWinsock::~LoggedWinsock() { inner_.SetEvents(nullptr); }

bool LoggedWinsock::startLog(const QString& path, SessionLog::Kind kind, bool append,
                             QString* error) {
    stopLog();
    if (!log_.start(path, kind, append, error)) return false;
    ReceivedData data;
    inner_.PeekData(data);
    logged_ = data.bytes;
    loggedSize_ = data.size;
    if (open_) tellConnected(openedAt_);
    return true;
}

void LoggedWinsock::stopLog() {
    if (!log_.active()) return;
    feed();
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
    open_ = true;
    openedAt_ = now();
    if (log_.active()) {
        feed();  // a new buffer: from its start
        tellConnected(openedAt_);
    }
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
    feed();
    if (events_) events_->OnDataArrival(bytesTotal);
}

// The bytes received since the last feed, each read with its time; a new buffer (a new
// connection) from its start.
void LoggedWinsock::feed() {
    if (!log_.active()) return;
    ReceivedData data;
    inner_.PeekData(data);
    if (data.bytes != logged_) {
        logged_ = data.bytes;
        loggedSize_ = 0;
    }
    const QByteArrayView bytes(data.bytes->constData(), data.size);
    while (loggedSize_ < data.size) {
        const qint64 at = data.times->timeOf(loggedSize_);
        const qsizetype next = data.times->nextMark(loggedSize_);
        const qsizetype end = next < 0 || next > data.size ? data.size : next;
        log_.received(bytes.sliced(loggedSize_, end - loggedSize_), at < 0 ? now() : at);
        loggedSize_ = end;
    }
}

// The open connection ended, by either side: what came of it is logged first.
void LoggedWinsock::ended() {
    feed();
    if (!std::exchange(open_, false)) return;
    log_.closed(now());
}

void LoggedWinsock::tellConnected(qint64 at) {
    bool ok = false;
    const quint16 port = port_.trimmed().toUShort(&ok);
    log_.connected(RemoteHost::parse(host_).name, ok ? port : 0, at);
}

}  // namespace tolvik
