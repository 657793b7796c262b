#pragma once

#include <QStringList>

#include "socket/Winsock.h"
#include "tests/fakes/Wait.h"

namespace tolvik::test {

// Records a socket control's notifications in order ("Connect", "Close", "Error(<number>)",
// "DataArrival", a run of arrivals as one) and keeps the last error.
class EventLog : public WinsockEvents {
public:
    QStringList notes;
    SocketError error;

    void OnConnect() override { notes << "Connect"; }
    void OnClose() override { notes << "Close"; }
    void OnError(const SocketError& e) override {
        notes << "Error(" + QString::number(e.number) + ")";
        error = e;
    }
    void OnDataArrival(qint32) override {
        if (notes.value(notes.size() - 1) != "DataArrival") notes << "DataArrival";
    }
    bool waitFor(const QString& note, int ms = 10000) {
        return waitUntil([&] { return notes.contains(note); }, ms);
    }
};

}  // namespace tolvik::test
