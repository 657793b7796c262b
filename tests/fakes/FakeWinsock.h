#pragma once

#include <QByteArray>
#include <QMap>
#include <QStringList>
#include <functional>
#include <utility>

#include "encoding/Encoding.h"
#include "socket/Failure.h"
#include "socket/Winsock.h"

namespace tolvik::test {

// A socket control that records each call as one line ("Close", "Connect(host|port)",
// "SendData(...)", "PeekData") and can be told to fail an operation with a given number.
// SetEncoding is kept (`encoding`), not recorded: the window sets it whenever its box's changes.
class FakeWinsock : public Winsock {
public:
    QStringList calls;
    QMap<QString, int> failures;  // "Close", "Connect", "SendData", "PeekData" -> error number
    std::shared_ptr<QByteArray> received = std::make_shared<QByteArray>();
    std::shared_ptr<ArrivalTimes> times = std::make_shared<ArrivalTimes>();  // of `received`
    bool ended = false;  // the connection of `received` is over
    const Encoding* encoding = &utf8();
    WinsockEvents* events = nullptr;
    ReadTap tap;

    void SetEvents(WinsockEvents* e) override { events = e; }
    void Close() override { record("Close", "Close"); }
    void Connect(const QString& host, const QString& port) override {
        record("Connect", "Connect(" + host + "|" + port + ")");
    }
    void SendData(const QString& data) override { record("SendData", "SendData(" + data + ")"); }
    void SetEncoding(const Encoding& e) override { encoding = &e; }
    void SetReadTap(ReadTap t) override { tap = std::move(t); }
    void PeekData(ReceivedData& data) override {
        record("PeekData", "PeekData");
        data = {received, received->size(), ended, times};
    }

    // As the real socket takes in data: appended to the buffer as bytes, in place.
    void arrive(const QByteArray& bytes) { received->append(bytes); }
    void arrive(const char* bytes) { received->append(bytes); }
    // A read at `msecs` since the epoch, told to the tap as the real socket does.
    void arriveAt(qint64 msecs, const QByteArray& bytes) {
        times->add(received->size(), msecs);
        received->append(bytes);
        if (tap) tap(bytes, msecs);
    }
    // Text in UTF-8; a raw-byte stand-in arrives as its byte.
    void arrive(const QString& text) { utf8().encode(text, *received); }
    // As the real socket's Connect does: a new buffer; the old one stays with whoever holds it.
    void startBuffer() {
        received = std::make_shared<QByteArray>();
        times = std::make_shared<ArrivalTimes>();
        ended = false;
    }

private:
    void record(const QString& op, const QString& line) {
        calls << line;
        if (failures.contains(op)) throw Failure(failures.value(op));
    }
};

}  // namespace tolvik::test
