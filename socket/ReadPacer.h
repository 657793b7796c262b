#pragma once

#include <QByteArrayView>
#include <QtGlobal>

namespace tolvik {

// How far the socket control reads ahead of the view, and when it tells the view.
//
// Whatever is read is shown at the next DataArrival in one go, and that one refresh must not hold
// up the event loop for long. So reading stops once the data read ahead would cost the view about
// `viewBudgetNs` to take in; the rest waits in the socket and the kernel, and TCP flow control
// slows the peer. The cost is estimated from what the data holds (bytes, and line breaks, which
// cost the view more than other bytes) at a rate learned from how long the view really took for
// the last refreshes: a slow view gets small refreshes, a fast one large ones.
//
// A DataArrival may come at once when the first data of a connection is read, and when reading
// has stopped because the view's budget is used up (waiting would only leave the loop idle);
// otherwise the data waits until `interval` has passed since the last DataArrival, so that a
// trickle costs the view a bounded number of refreshes a second.
//
// Plain arithmetic: the caller measures the times and runs the timers.
class ReadPacer {
public:
    // The budgets keep each turn of the event loop short: a refresh, a turn of reading or a
    // paint each takes a few milliseconds, so a 10 ms timer is never held up by more than about
    // 20 ms, and a typed line goes out within one or two turns.
    struct Limits {
        qint64 viewBudgetNs = 6'000'000;  // the view's time for one refresh
        qint64 readBudgetNs = 4'000'000;  // reading in one turn of the event loop
        qint64 minAhead = 32 * 1024;      // in cost units: however slow the view, it moves on
        qint64 maxAhead = 16 << 20;       // in cost units
        qint64 breakWeight = 8;           // a CR or LF costs the view about as much as 8 bytes
        double initialNsPerUnit = 4.0;    // the rate assumed before a refresh was measured
    };

    ReadPacer() : ReadPacer(Limits{}) {}
    explicit ReadPacer(const Limits& limits);

    const Limits& limits() const { return limits_; }
    // Shortest time between two DataArrivals while data trickles in; 0: no wait.
    void setInterval(qint64 milliseconds) { intervalMs_ = milliseconds; }

    // Cost units that may still be read ahead of the view (a byte is one unit, a CR or LF
    // 1 + breakWeight); 0: wait for the next refresh.
    qint64 room() const;
    // How many bytes at the start of `bytes` fit in room(), with `breaks` set to the CR and LF
    // among them; at least one byte while there is room, so that reading never sticks.
    qsizetype fit(QByteArrayView bytes, qint64& breaks) const;
    // Counts what was read: `bytes`, of which `breaks` are CR or LF.
    void read(qint64 bytes, qint64 breaks);
    // Bytes read since the last refresh.
    qint64 ahead() const { return aheadBytes_; }

    // Milliseconds to wait before the next DataArrival, `sinceLastMs` after the start of the last
    // one (negative when none has come on this connection); -1 when nothing is read ahead.
    qint64 announceDelay(qint64 sinceLastMs) const;

    // A refresh starts: returns what it covers in bytes and counts it as shown.
    struct Batch {
        qint64 bytes = 0;
        qint64 units = 0;
    };
    Batch take();
    // The view took `nanoseconds` for that refresh: learns the rate from it.
    void learn(const Batch& batch, qint64 nanoseconds);
    // The learned cost of one unit, in nanoseconds.
    double nsPerUnit() const { return nsPerUnit_; }

    // A new connection, or none: nothing is ahead. The learned rate stays (the view is the same).
    void restart();

private:
    qint64 allowance() const;

    Limits limits_;
    qint64 intervalMs_ = 16;
    qint64 aheadBytes_ = 0;
    qint64 aheadUnits_ = 0;
    double nsPerUnit_;
};

// The number of CR and LF bytes in `bytes`.
qint64 countBreakBytes(QByteArrayView bytes);

}  // namespace tolvik
