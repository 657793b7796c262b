#include "socket/StayConnected.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <cmath>

namespace tolvik {

Backoff::Backoff(std::function<double()> jitter) : jitter_(std::move(jitter)) {
    if (!jitter_) jitter_ = [] { return QRandomGenerator::global()->bounded(2.0) - 1.0; };
}

qint64 Backoff::next() {
    const double moved = double(step_) * (1.0 + kJitter * std::clamp(jitter_(), -1.0, 1.0));
    step_ = std::min(step_ * 2, kLongestMs);
    return std::llround(moved);
}

void Backoff::ended(qint64 openedMs, qint64 endedMs) {
    if (endedMs - openedMs >= kSteadyMs) reset();
}

namespace {

class QtWaitTimer : public WaitTimer {
public:
    QtWaitTimer() {
        clock_.start();
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::CoarseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (due_) due_();
        });
    }
    qint64 now() const override { return clock_.elapsed(); }
    void start(qint64 ms, std::function<void()> due) override {
        due_ = std::move(due);
        timer_.start(int(std::clamp<qint64>(ms, 0, INT_MAX)));
    }
    void stop() override { timer_.stop(); }
    bool active() const override { return timer_.isActive(); }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    std::function<void()> due_;
};

}  // namespace

std::unique_ptr<WaitTimer> makeQtWaitTimer() { return std::make_unique<QtWaitTimer>(); }

StayConnected::StayConnected(Winsock& inner, std::unique_ptr<WaitTimer> timer, Backoff backoff)
    : inner_(inner), timer_(std::move(timer)), backoff_(std::move(backoff)) {}

StayConnected::~StayConnected() {
    timer_->stop();
    inner_.SetEvents(nullptr);
}

void StayConnected::setEnabled(bool on) {
    enabled_ = on;
    if (!on) timer_->stop();
}

// The user's Close (Disconnect, Exit, the first step of a new request) ends the waiting; the
// connection is no longer one to keep up until a request reaches Connect again.
void StayConnected::Close() {
    if (!attempting_) {
        timer_->stop();
        kept_ = false;
    }
    open_ = false;
    inner_.Close();
}

void StayConnected::Connect(const QString& remoteHost, const QString& remotePort) {
    if (!attempting_) {
        timer_->stop();
        host_ = remoteHost;
        port_ = remotePort;
        kept_ = false;
        backoff_.reset();
    }
    inner_.Connect(remoteHost, remotePort);
}

void StayConnected::OnConnect() {
    kept_ = true;
    open_ = true;
    openedAt_ = timer_->now();
    if (events_) events_->OnConnect();
}

void StayConnected::OnClose() {
    if (events_) events_->OnClose();
    lost();
}

void StayConnected::OnError(const SocketError& error) {
    if (events_) events_->OnError(error);
    if (error.number == SocketErrors::CertificateRejected) kept_ = false;  // the user said no
    lost();
}

void StayConnected::OnDataArrival(qint32 bytesTotal) {
    if (events_) events_->OnDataArrival(bytesTotal);
}

// The connection or an attempt ended by itself: wait, then try again.
void StayConnected::lost() {
    if (std::exchange(open_, false)) backoff_.ended(openedAt_, timer_->now());
    // A connection upgraded to TLS by hand would come back in plaintext: it is not made again.
    if (const Encryption* tls = inner_.encryption(); tls && tls->upgraded()) kept_ = false;
    if (!enabled_ || !kept_) return;
    timer_->start(backoff_.next(), [this] { attempt(); });
}

void StayConnected::attempt() {
    if (!enabled_ || !kept_) return;
    attempting_ = true;
    if (due_) {
        due_(host_, port_);
    } else {
        inner_.Close();
        inner_.Connect(host_, port_);
    }
    attempting_ = false;
}

}  // namespace tolvik
