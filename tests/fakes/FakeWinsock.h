#pragma once

#include <QMap>
#include <QStringList>
#include <functional>
#include <utility>

#include "socket/Failure.h"
#include "socket/Winsock.h"

namespace tolvik::test {

// A socket control that records each call as one line ("Close", "Connect(host|port)",
// "SendData(...)", "PeekData") and can be told to fail an operation with a given number.
class FakeWinsock : public Winsock {
public:
    QStringList calls;
    QMap<QString, int> failures;  // "Close", "Connect", "SendData", "PeekData" -> error number
    std::shared_ptr<QString> received = std::make_shared<QString>();
    WinsockEvents* events = nullptr;

    void SetEvents(WinsockEvents* e) override { events = e; }
    void Close() override { record("Close", "Close"); }
    void Connect(const QString& host, const QString& port) override {
        record("Connect", "Connect(" + host + "|" + port + ")");
    }
    void SendData(const QString& data) override { record("SendData", "SendData(" + data + ")"); }
    void PeekData(QString& data) override {
        record("PeekData", "PeekData");
        data = *received;
    }
    ReceivedText Received() const override { return received; }

    // As the real socket takes in data: appended to the buffer, in place.
    void arrive(const QString& text) { received->append(text); }
    // As the real socket's Connect does: a new buffer; the old one stays with whoever holds it.
    void startBuffer() { received = std::make_shared<QString>(); }

private:
    void record(const QString& op, const QString& line) {
        calls << line;
        if (failures.contains(op)) throw Failure(failures.value(op));
    }
};

}  // namespace tolvik::test
