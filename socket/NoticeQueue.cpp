#include "socket/NoticeQueue.h"

namespace tolvik {

NoticeQueue::NoticeQueue(QObject* context, Deliver deliver)
    : context_(context), deliver_(std::move(deliver)) {}

void NoticeQueue::post(Notice notice) {
    if (notice.kind == Kind::DataArrival) {
        if (arrivalWaiting_) return;
        arrivalWaiting_ = true;
    }
    waiting_.push_back(std::move(notice));
    schedule();
}

void NoticeQueue::clear() {
    waiting_.clear();
    arrivalWaiting_ = false;
}

// One queued call delivers one notice and then asks for the next: each gets a turn of its own.
void NoticeQueue::schedule() {
    if (deliveryPosted_ || waiting_.empty()) return;
    deliveryPosted_ = true;
    QMetaObject::invokeMethod(
        context_, [this] { deliverNext(); }, Qt::QueuedConnection);
}

void NoticeQueue::deliverNext() {
    deliveryPosted_ = false;
    if (waiting_.empty()) return;  // cleared since
    const Notice notice = std::move(waiting_.front());
    waiting_.pop_front();
    if (notice.kind == Kind::DataArrival) arrivalWaiting_ = false;
    deliver_(notice);  // may post or clear
    schedule();
}

}  // namespace tolvik
