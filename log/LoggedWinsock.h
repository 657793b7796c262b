#pragma once

#include <QString>
#include <functional>

#include "log/SessionLog.h"
#include "socket/Winsock.h"

namespace tolvik {

// A socket control that tells a session log what goes in and out while the log is active, and
// otherwise only passes every operation to the one it wraps and every notification to its own
// receiver.
//
// Received bytes go to the log read by read, as the wrapped control takes them in (its read
// tap, which it holds only while logging), with the time of each read: every byte received from
// the moment logging starts, and none before. A line goes to the log once the wrapped control
// has taken it, split at its line breaks. The connection's start is told when it opens (or with
// its first bytes, should they come first), its end at Close, Error or the user's Close; a log
// started while connected begins with the connection's start, at the time it was made.
class LoggedWinsock : public Winsock, private WinsockEvents {
public:
    using Clock = std::function<qint64()>;  // milliseconds since the epoch

    LoggedWinsock(Winsock& inner, SessionLog& log, Clock clock = {});
    ~LoggedWinsock() override;

    // Starts logging as SessionLog::start() does.
    bool startLog(const QString& path, SessionLog::Kind kind, bool append, QString* error);
    void stopLog();
    SessionLog& log() { return log_; }

    void SetEvents(WinsockEvents* events) override {
        events_ = events;
        inner_.SetEvents(events ? static_cast<WinsockEvents*>(this) : nullptr);
    }
    void Close() override;
    void Connect(const QString& remoteHost, const QString& remotePort) override;
    void SendData(const QString& data) override;
    void SetEncoding(const Encoding& encoding) override;
    void PeekData(ReceivedData& data) override { inner_.PeekData(data); }
    // The log holds the wrapped control's tap; this one has none to give.
    void SetReadTap(ReadTap) override {}
    ReadLimit* readLimit() override { return inner_.readLimit(); }
    Encryption* encryption() override { return inner_.encryption(); }

private:
    void OnConnect() override;
    void OnClose() override;
    void OnError(const SocketError& error) override;
    void OnDataArrival(qint32 bytesTotal) override;
    void read(QByteArrayView bytes, qint64 at) noexcept;
    void opened(qint64 at);
    void ended();
    void tellConnected(qint64 at);
    qint64 now() const { return clock_(); }

    Winsock& inner_;
    SessionLog& log_;
    Clock clock_;
    WinsockEvents* events_ = nullptr;
    QString host_, port_;  // of the last Connect
    bool connecting_ = false;  // a Connect not yet told to the log as open
    bool open_ = false;
    qint64 openedAt_ = 0;
};

}  // namespace tolvik
