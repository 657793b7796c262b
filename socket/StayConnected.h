#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "socket/Winsock.h"

namespace tolvik {

// The waits between attempts to connect again: 1 s, doubling up to 60 s, each moved by up to
// ±20 % at random so that many clients of one server do not come back in step. A connection
// that lasted 60 s starts the waits again from 1 s.
class Backoff {
public:
    static constexpr qint64 kFirstMs = 1000;
    static constexpr qint64 kLongestMs = 60000;
    static constexpr qint64 kSteadyMs = 60000;  // a connection this old was a good one
    static constexpr double kJitter = 0.2;

    // `jitter` gives a number in [-1, 1]; by default a random one.
    explicit Backoff(std::function<double()> jitter = {});
    // The wait before the next attempt; the one after it is twice as long.
    qint64 next();
    void reset() { step_ = kFirstMs; }
    // A connection that opened at `openedMs` ended at `endedMs`.
    void ended(qint64 openedMs, qint64 endedMs);

private:
    std::function<double()> jitter_;
    qint64 step_ = kFirstMs;
};

// The clock and the one timer a reconnection waits on; tests give a fake.
class WaitTimer {
public:
    virtual ~WaitTimer() = default;
    virtual qint64 now() const = 0;  // milliseconds, steady
    virtual void start(qint64 ms, std::function<void()> due) = 0;
    virtual void stop() = 0;
    virtual bool active() const = 0;
};
std::unique_ptr<WaitTimer> makeQtWaitTimer();

// A socket control that keeps the user's connection up while told to: it passes every
// operation to the one it wraps and every notification to its own receiver, and when a
// connection the user opened (one that reached Connect) ends by the peer's or the network's
// doing, it asks for the same host and port again after a Backoff wait, and again after each
// failed attempt, until the user closes, connects elsewhere, or turns it off.
//
// The attempt itself is the receiver's to make (`setDue`): it closes, connects and shows what
// a connect request shows, through this object like any request, so nothing is bypassed. A
// certificate the user refused (Cancel) is the user's own doing and ends the reconnection; a
// connection the user upgraded to TLS (STARTTLS) is not made again, since it would come back in
// plaintext with nothing to show for it.
class StayConnected : public Winsock, private WinsockEvents {
public:
    using Due = std::function<void(const QString& host, const QString& port)>;

    explicit StayConnected(Winsock& inner, std::unique_ptr<WaitTimer> timer = makeQtWaitTimer(),
                           Backoff backoff = Backoff());
    ~StayConnected() override;

    // On or off; off ends a wait at once.
    void setEnabled(bool on);
    bool enabled() const { return enabled_; }
    void setDue(Due due) { due_ = std::move(due); }
    // Whether an attempt is waiting to be made.
    bool waiting() const { return timer_->active(); }

    // No receiver, nothing heard: the wrapped control delivers nothing either.
    void SetEvents(WinsockEvents* events) override {
        events_ = events;
        inner_.SetEvents(events ? static_cast<WinsockEvents*>(this) : nullptr);
    }
    void Close() override;
    void Connect(const QString& remoteHost, const QString& remotePort) override;
    void SendData(const QString& data) override { inner_.SendData(data); }
    void SetEncoding(const Encoding& encoding) override { inner_.SetEncoding(encoding); }
    void PeekData(ReceivedData& data) override { inner_.PeekData(data); }
    void SetReadTap(ReadTap tap) override { inner_.SetReadTap(std::move(tap)); }
    ReadLimit* readLimit() override { return inner_.readLimit(); }
    Encryption* encryption() override { return inner_.encryption(); }

private:
    void OnConnect() override;
    void OnClose() override;
    void OnError(const SocketError& error) override;
    void OnDataArrival(qint32 bytesTotal) override;
    void lost();
    void attempt();

    Winsock& inner_;
    std::unique_ptr<WaitTimer> timer_;
    Backoff backoff_;
    WinsockEvents* events_ = nullptr;
    Due due_;
    bool enabled_ = false;
    QString host_, port_;      // the user's last connect request
    bool kept_ = false;        // it reached Connect once: it is to be kept up
    bool attempting_ = false;  // the request going through is this object's own
    bool open_ = false;
    qint64 openedAt_ = 0;
};

}  // namespace tolvik
