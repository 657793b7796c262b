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
        takeBack();
        data = *received;
    }
    ReceivedText Received() const override {
        takeBack();
        return received;
    }
    // Refused unless `lends` is set, so that a test sees the copying path unless it asks for the
    // loan. Records "LendReceived" either way.
    bool LendReceived(std::function<void()> give) override {
        calls << "LendReceived";
        takeBack();
        if (lends) reclaim = std::move(give);
        return lends;
    }

    bool lends = false;
    // The reclaim of the open loan; empty when none is open.
    mutable std::function<void()> reclaim;

    // As the real socket takes in data: the lent buffer back first, then the new text appended.
    void arrive(const QString& text) {
        takeBack();
        received->append(text);
    }
    // As the real socket's Connect does to a loan: it ends without a call.
    void startBuffer() {
        reclaim = nullptr;
        received = std::make_shared<QString>();
    }

private:
    void takeBack() const {
        if (const std::function<void()> give = std::exchange(reclaim, nullptr)) give();
    }
    void record(const QString& op, const QString& line) {
        calls << line;
        if (failures.contains(op)) throw Failure(failures.value(op));
    }
};

}  // namespace tolvik::test
