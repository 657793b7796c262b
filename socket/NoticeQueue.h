#pragma once

#include <QObject>
#include <deque>
#include <functional>

#include "socket/Winsock.h"

namespace tolvik {

// The ordered queue of one socket control's notifications. Each is delivered from the event loop,
// one per turn of the loop, never from inside post(); what waits is delivered in the order it was
// posted. DataArrival is coalesced: at most one waits at a time (it says "there is new data", and
// the receiver reads what there is when it comes). clear() drops everything waiting, so that
// nothing of a closed connection is delivered.
class NoticeQueue {
public:
    enum class Kind { Connect, Close, Error, DataArrival };
    struct Notice {
        Kind kind;
        SocketError error;  // for Error
    };
    using Deliver = std::function<void(const Notice&)>;

    // Deliveries run on `context`'s thread and stop when it is destroyed.
    NoticeQueue(QObject* context, Deliver deliver);

    // Queues a notice; a DataArrival while one already waits adds nothing.
    void post(Notice notice);
    void clear();
    bool arrivalWaiting() const { return arrivalWaiting_; }

private:
    void schedule();
    void deliverNext();

    QObject* context_;
    Deliver deliver_;
    std::deque<Notice> waiting_;
    bool deliveryPosted_ = false;
    bool arrivalWaiting_ = false;
};

}  // namespace tolvik
