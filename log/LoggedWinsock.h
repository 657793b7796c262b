#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "log/SessionLog.h"
#include "socket/Winsock.h"

namespace tolvik {

// A socket control that tells a session log what goes in and out while the log is active, and
// otherwise only passes every operation to the one it wraps and every notification to its own
// receiver (it looks at nothing then).
//
// Received bytes go to the log at each DataArrival, read by read with the times the socket
// control marked (ReceivedData::times), from where logging started; what was received and not
// yet announced goes too when the user closes the connection or logging stops. A line goes to the
// log once the wrapped control has taken it, split at its line breaks. The connection's start is
// told at Connect, its end at Close, Error or the user's Close; a log started while connected
// begins with the connection's start, at the time it was made.
class LoggedWinsock : public Winsock, private WinsockEvents {
public:
    using Clock = std::function<qint64()>;  // milliseconds since the epoch

    LoggedWinsock(Winsock& inner, SessionLog& log, Clock clock = {});
    ~LoggedWinsock() override;

    // Starts logging as SessionLog::start() does, from the bytes received so far.
    bool startLog(const QString& path, SessionLog::Kind kind, bool append, QString* error);
    // Logs what was received and not yet announced, then stops.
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
    ReadLimit* readLimit() override { return inner_.readLimit(); }
    Encryption* encryption() override { return inner_.encryption(); }

private:
    void OnConnect() override;
    void OnClose() override;
    void OnError(const SocketError& error) override;
    void OnDataArrival(qint32 bytesTotal) override;
    void feed();
    void ended();
    void tellConnected(qint64 at);
    qint64 now() const { return clock_(); }

    Winsock& inner_;
    SessionLog& log_;
    Clock clock_;
    WinsockEvents* events_ = nullptr;
    QString host_, port_;  // of the last Connect
    bool open_ = false;
    qint64 openedAt_ = 0;
    // The buffer the log was last given bytes of, and how far.
    std::shared_ptr<const QByteArray> logged_;
    qsizetype loggedSize_ = 0;
};

}  // namespace tolvik
