// The socket control's notification queue: order, one notice per turn, coalescing, clearing.
#include <QtTest>

#include "socket/NoticeQueue.h"

using namespace tolvik;
using Kind = NoticeQueue::Kind;

namespace {

// One letter per notice: C Connect, A DataArrival, X Close, E Error.
Kind kindOf(QChar letter) {
    switch (letter.unicode()) {
        case u'C':
            return Kind::Connect;
        case u'A':
            return Kind::DataArrival;
        case u'X':
            return Kind::Close;
        default:
            return Kind::Error;
    }
}

QChar letterOf(Kind kind) {
    switch (kind) {
        case Kind::Connect:
            return u'C';
        case Kind::DataArrival:
            return u'A';
        case Kind::Close:
            return u'X';
        case Kind::Error:
            return u'E';
    }
    return u'?';
}

// Lets every queued call run.
void drain() {
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
}

}  // namespace

class NoticeQueueTest : public QObject {
    Q_OBJECT
    QObject context;
    QString delivered;
    std::function<void(Kind)> onDeliver;  // what the receiver does inside a delivery
    NoticeQueue queue{&context, [this](const NoticeQueue::Notice& n) {
                          delivered += letterOf(n.kind);
                          if (onDeliver) onDeliver(n.kind);
                      }};

    void post(const QString& letters) {
        for (QChar c : letters) queue.post({kindOf(c), {}});
    }

private slots:
    void init() {
        drain();
        queue.clear();
        delivered.clear();
        onDeliver = nullptr;
    }

    // Posts the notices, letting the event loop run at each '|'.
    void ordersAndCoalesces_data() {
        QTest::addColumn<QString>("posted");
        QTest::addColumn<QString>("expected");
        // clang-format off
        QTest::newRow("in order")                 << "CAX"     << "CAX";
        QTest::newRow("arrivals coalesce")        << "CAAAX"   << "CAX";
        QTest::newRow("one waits, then another")  << "CA|A|AA" << "CAAA";
        QTest::newRow("others never coalesce")    << "EE|XX"   << "EEXX";
        // clang-format on
    }
    void ordersAndCoalesces() {
        QFETCH(QString, posted);
        for (const QString& part : posted.split(u'|')) {
            post(part);
            QVERIFY(delivered.size() < posted.size());  // nothing from inside post()
            drain();
        }
        QTEST(delivered, "expected");
    }

    // Between two deliveries the event loop turns: a call queued by the receiver runs first.
    void oneNoticePerTurn() {
        onDeliver = [this](Kind) {
            QMetaObject::invokeMethod(
                &context, [this] { delivered += u'.'; }, Qt::QueuedConnection);
        };
        post("CAX");
        drain();
        QCOMPARE(delivered, QString("C.A.X."));
    }

    void clearDropsWhatWaits() {
        post("CAE");
        QVERIFY(queue.arrivalWaiting());
        queue.clear();
        QVERIFY(!queue.arrivalWaiting());
        drain();
        QCOMPARE(delivered, QString());
        post("A");  // the queue works on, once
        drain();
        QCOMPARE(delivered, QString("A"));
    }

    // The receiver may close (clear) or start anew (post) from inside a delivery.
    void receiverClearsOrPosts() {
        onDeliver = [this](Kind kind) {
            if (kind == Kind::Connect) queue.clear();
            if (kind == Kind::Error) post("C");
        };
        post("CAX");
        drain();
        QCOMPARE(delivered, QString("C"));
        post("EA");
        drain();
        QCOMPARE(delivered, QString("CEAC"));
    }

    void nothingAfterTheContextIsGone() {
        QString got;
        auto owner = std::make_unique<QObject>();
        NoticeQueue own(owner.get(), [&](const NoticeQueue::Notice&) { got += u'!'; });
        own.post({Kind::Connect, {}});
        owner.reset();
        drain();
        QCOMPARE(got, QString());
    }
};

QTEST_GUILESS_MAIN(NoticeQueueTest)
#include "tst_noticequeue.moc"
