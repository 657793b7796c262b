#include "socket/TcpWinsock.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <deque>

#include "socket/Failure.h"
#include "socket/Utf8Stream.h"

namespace tolvik {

bool isValidPortText(const QString& text) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c < u'0' || c > u'9') return false;
    qsizetype first = 0;  // leading zeros do not count towards the five digits
    while (first < text.size() - 1 && text[first] == u'0') ++first;
    if (text.size() - first > 5) return false;
    const uint value = QStringView(text).sliced(first).toUInt();
    return value >= 1 && value <= 65535;
}

namespace {

// How much is read ahead of what the view has been told of: about 40 ms of the view's work,
// both for long lines (bytes) and for a flood of short or empty ones (each line break is a new
// paragraph in the view, which costs it about as much as 45 characters).
constexpr qint64 kMaxAhead = 1 << 20;
constexpr qint64 kMaxBreaksAhead = 20000;
// How many bytes of `bytes` hold at most `room` more line breaks (CR LF is one); counts them
// into `breaks`. `afterCR` carries a CR at the end of one piece over to the next.
qsizetype takeBreaks(QByteArrayView bytes, qint64 room, qint64& breaks, bool& afterCR) {
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        const bool lineBreak = c == '\r' || (c == '\n' && !afterCR);
        if (lineBreak && room == 0) return i;
        if (lineBreak) {
            --room;
            ++breaks;
        }
        afterCR = c == '\r';
    }
    return bytes.size();
}

enum class Kind { Connect, Close, Error, DataArrival };

struct Note {
    Kind kind;
    SocketError error;  // for Error
};

int errorNumber(QAbstractSocket::SocketError error) {
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            return SocketErrors::ConnectionRefused;
        case QAbstractSocket::HostNotFoundError:
            return SocketErrors::HostNotFound;
        case QAbstractSocket::SocketTimeoutError:
            return SocketErrors::TimedOut;
        default:
            return SocketErrors::NetworkError;
    }
}

SocketError makeError(int number, const QString& description) {
    SocketError error;
    error.number = number;
    error.description = description;
    error.scode = number;
    return error;
}

}  // namespace

struct TcpWinsock::Impl {
    TcpWinsock* owner;
    WinsockEvents* events = nullptr;
    QTcpSocket* socket = nullptr;  // the current attempt or connection; null when closed
    std::shared_ptr<QString> received = std::make_shared<QString>();
    Utf8Stream decoder;
    std::deque<Note> queue;
    bool deliveryPosted = false;
    // Bytes read but not yet announced; an announcement is queued or timed when this is > 0.
    qint64 unannounced = 0;
    qint64 breaksAhead = 0;  // line breaks in them
    bool afterCR = false;
    bool arrivalQueued = false;
    QTimer arrivalTimer;
    QElapsedTimer sinceArrival;
    int deliveryIntervalMs = kDefaultDeliveryIntervalMs;
    QTimer connectTimer;
    int connectTimeoutMs = kConnectTimeoutMs;

    explicit Impl(TcpWinsock* o) : owner(o) {
        arrivalTimer.setSingleShot(true);
        connectTimer.setSingleShot(true);
        QObject::connect(&arrivalTimer, &QTimer::timeout, owner, [this] { queueArrival(); });
        QObject::connect(&connectTimer, &QTimer::timeout, owner, [this] {
            fail(makeError(SocketErrors::TimedOut,
                           QStringLiteral("The connection attempt timed out")));
        });
    }

    void post(Note note) {
        queue.push_back(std::move(note));
        schedule();
    }

    void schedule() {
        if (deliveryPosted || queue.empty()) return;
        deliveryPosted = true;
        QMetaObject::invokeMethod(
            owner, [this] { deliverNext(); }, Qt::QueuedConnection);
    }

    void deliverNext() {
        deliveryPosted = false;
        if (queue.empty()) return;
        Note note = std::move(queue.front());
        queue.pop_front();
        if (note.kind == Kind::DataArrival) {
            arrivalQueued = false;
            sinceArrival.start();
        }
        const qint64 count = note.kind == Kind::DataArrival ? std::exchange(unannounced, 0) : 0;
        if (note.kind == Kind::DataArrival) breaksAhead = 0;
        deliver(note, count);
        if (note.kind == Kind::DataArrival && socket) {
            // Reading paused while the announced data waited to be shown; take up the rest.
            read();
            announce();
        }
        schedule();
    }

    void deliver(const Note& note, qint64 count) {
        if (!events) return;
        try {
            switch (note.kind) {
                case Kind::Connect:
                    events->OnConnect();
                    break;
                case Kind::Close:
                    events->OnClose();
                    break;
                case Kind::Error:
                    events->OnError(note.error);
                    break;
                case Kind::DataArrival:
                    events->OnDataArrival(static_cast<qint32>(qMin<qint64>(count, INT32_MAX)));
                    break;
            }
        } catch (...) {
            // The receiver applies its own failure rules; nothing may unwind into the event loop.
        }
    }

    // Announces read data now, or when the delivery interval since the last one has passed.
    void announce() {
        if (unannounced == 0 || arrivalQueued || arrivalTimer.isActive()) return;
        if (!sinceArrival.isValid()) {
            queueArrival();  // the first data of a connection shows at once
            return;
        }
        // Later ones go through a timer, never straight from the last one: timers that are due
        // (the user's, the window's) get their turn between two refreshes.
        const qint64 wait = deliveryIntervalMs - sinceArrival.elapsed();
        arrivalTimer.start(
            static_cast<int>(qMax<qint64>(1, qMin<qint64>(wait, deliveryIntervalMs))));
    }

    void queueArrival() {
        arrivalTimer.stop();
        if (unannounced == 0 || arrivalQueued) return;
        arrivalQueued = true;
        post({Kind::DataArrival, {}});
    }

    // Reads what the socket holds, but never more than about 40 ms of the view's work ahead of
    // it: the rest waits in the socket and the kernel (TCP flow control slows the peer), so one
    // refresh never has more to show than fits in a short time and the window stays responsive.
    void read(bool all = false) {
        const qint64 want = all ? socket->bytesAvailable() : kMaxAhead - unannounced;
        if (want <= 0) return;
        QByteArray bytes = socket->peek(want);
        const qint64 room = all ? std::numeric_limits<qint64>::max() : kMaxBreaksAhead - breaksAhead;
        bytes.truncate(takeBreaks(bytes, room, breaksAhead, afterCR));
        if (bytes.isEmpty()) return;
        socket->skip(bytes.size());
        received->append(decoder.decode(bytes));
        unannounced += bytes.size();
    }

    // Cuts the current socket off: none of its signals reaches us any more.
    void drop() {
        connectTimer.stop();
        if (!socket) return;
        QTcpSocket* old = std::exchange(socket, nullptr);
        QObject::disconnect(old, nullptr, owner, nullptr);
        old->abort();
        old->deleteLater();
    }

    // The connection ended on the peer's side or failed: what was read is announced first.
    void end(const Note& last) {
        if (socket) read(true);
        const QString rest = decoder.finish();
        if (!rest.isEmpty()) {
            received->append(rest);
            unannounced = qMax<qint64>(unannounced, 1);
        }
        drop();
        queueArrival();
        post(last);
    }

    void fail(const SocketError& error) { end({Kind::Error, error}); }

    void open(const QString& host, quint16 port) {
        socket = new QTcpSocket(owner);
        QTcpSocket* s = socket;
        s->setReadBufferSize(kMaxAhead);
        QObject::connect(s, &QTcpSocket::connected, owner, [this] {
            connectTimer.stop();
            post({Kind::Connect, {}});
        });
        QObject::connect(s, &QTcpSocket::readyRead, owner, [this] {
            read();
            announce();
        });
        QObject::connect(s, &QTcpSocket::disconnected, owner, [this] { end({Kind::Close, {}}); });
        QObject::connect(s, &QTcpSocket::errorOccurred, owner,
                         [this, s](QAbstractSocket::SocketError error) {
                             // A peer that hangs up (or resets) is reported by disconnected().
                             if (error == QAbstractSocket::RemoteHostClosedError &&
                                 s->state() == QAbstractSocket::ConnectedState)
                                 return;
                             if (error == QAbstractSocket::RemoteHostClosedError) {
                                 end({Kind::Close, {}});
                                 return;
                             }
                             fail(makeError(errorNumber(error), s->errorString()));
                         });
        connectTimer.start(connectTimeoutMs);
        s->connectToHost(host, port);
    }
};

TcpWinsock::TcpWinsock(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

TcpWinsock::~TcpWinsock() {
    d->events = nullptr;
    d->drop();
}

void TcpWinsock::SetEvents(WinsockEvents* events) { d->events = events; }

void TcpWinsock::Close() {
    d->drop();
    d->queue.clear();
    d->arrivalTimer.stop();
    d->arrivalQueued = false;
    d->unannounced = 0;
    d->breaksAhead = 0;
}

void TcpWinsock::Connect(const QString& remoteHost, const QString& remotePort) {
    Close();
    d->received = std::make_shared<QString>();
    d->decoder.reset();
    d->afterCR = false;
    d->sinceArrival.invalidate();
    if (remoteHost.isEmpty()) {
        d->post(
            {Kind::Error, makeError(SocketErrors::InvalidHost, QStringLiteral("No host given"))});
        return;
    }
    if (!isValidPortText(remotePort)) {
        d->post(
            {Kind::Error, makeError(SocketErrors::InvalidPort,
                                    QStringLiteral("The port must be a number from 1 to 65535"))});
        return;
    }
    d->open(remoteHost, static_cast<quint16>(remotePort.toUInt()));
}

void TcpWinsock::SendData(const QString& data) {
    if (!d->socket || d->socket->state() != QAbstractSocket::ConnectedState)
        throw Failure(SocketErrors::NotConnected, QStringLiteral("No open connection"));
    const QByteArray bytes = data.toUtf8();
    if (d->socket->write(bytes) != bytes.size())
        throw Failure(SocketErrors::NetworkError, d->socket->errorString());
}

void TcpWinsock::PeekData(QString& data) { data = *d->received; }

ReceivedText TcpWinsock::Received() const { return d->received; }

void TcpWinsock::setDeliveryInterval(int milliseconds) { d->deliveryIntervalMs = milliseconds; }

void TcpWinsock::setConnectTimeout(int milliseconds) { d->connectTimeoutMs = milliseconds; }

}  // namespace tolvik
