#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QIODevice>
#include <QTimer>
#include <functional>

namespace tolvik::test {

// Runs the event loop until `done` holds or `timeoutMs` passes; checks every millisecond, where
// QTest::qWaitFor sleeps 10 ms between checks (which adds up over thousands of round trips).
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > timeoutMs) loop.quit();
    });
    poll.start(1);
    loop.exec();
    return done();
}

// Reads from `peer` until at least `size` bytes have come or `timeoutMs` passes; returns them.
inline QByteArray receive(QIODevice* peer, qsizetype size, int timeoutMs = 5000) {
    QByteArray got;
    waitUntil(
        [&] {
            got += peer->readAll();
            return got.size() >= size;
        },
        timeoutMs);
    return got;
}

}  // namespace tolvik::test
