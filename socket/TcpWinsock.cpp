#include "socket/TcpWinsock.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <vector>

#include "encoding/Encoding.h"
#include "socket/Connector.h"
#include "socket/Failure.h"
#include "socket/KeepAlive.h"
#include "socket/MemoryBudget.h"
#include "socket/NoticeQueue.h"
#include "socket/PageAhead.h"
#include "socket/ReadPacer.h"
#include "socket/RemoteHost.h"
#include "socket/StartTlsWatch.h"
#include "socket/TextBudget.h"
#include "socket/TlsSession.h"
#include "socket/TlsTrust.h"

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

// Qt takes at most this much from the kernel in one turn of the event loop, and holds no more
// than this outside the received bytes; the rest waits in the kernel (TCP flow control).
constexpr qint64 kSocketBuffer = 1 << 20;
// Data goes from the socket's buffer to the received bytes this much at a time.
constexpr qint64 kSlice = 256 * 1024;

using Kind = NoticeQueue::Kind;
using Note = NoticeQueue::Notice;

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

}  // namespace

struct TcpWinsock::Impl {
    TcpWinsock* owner;
    WinsockEvents* events = nullptr;
    Connector connector;           // the connection attempt
    QTcpSocket* socket = nullptr;  // the connection once made; null otherwise
    QSslSocket* tls = nullptr;     // the same socket, when TLS is available
    RemoteHost host;
    quint16 port = 0;
    bool announced = false;  // the Connect notification is on its way: the connection is open
    StartTlsWatch watch;
    TlsSession session;
    bool awaitingTrust = false;  // a handshake waits for the trusted authorities to load
    QTimer trustTimer;
    // What the user sent once an upgrade began, in order: it goes out when the connection is
    // encrypted, and never in plaintext.
    QByteArray held;
    bool upgraded = false;  // the connection went over to TLS after it opened
    std::shared_ptr<QByteArray> received = std::make_shared<QByteArray>();
    PageAhead pages;     // of received's spare room
    std::shared_ptr<ArrivalTimes> times = std::make_shared<ArrivalTimes>();  // of received's
    ReadTap tap;
    bool ended = false;  // the connection of `received` is over
    const Encoding* encoding = &utf8();
    NoticeQueue queue;
    ReadPacer pacer;
    QTimer arrivalTimer;  // the next DataArrival, when the pacer says it may come
    QTimer readTimer;     // reading goes on in a later turn of the event loop
    QElapsedTimer sinceArrival;
    QTimer connectTimer;  // one limit for resolving, connecting and the handshake together
    int connectTimeoutMs = kConnectTimeoutMs;
    int limitLeftMs = 0;  // of the limit, while the user decides on a certificate
    TextBudget budget;
    qint64 configuredBudget = -1;  // each connection's; -1 until first needed: the default
    bool paused = false;           // reading waits for the user: the budget is reached
    qint64 receivedBytes = 0;      // on the current connection
    ReadLimit::Watcher watcher;

    explicit Impl(TcpWinsock* o)
        : owner(o),
          session(o, {[this] { encrypted(); }, [this](const SocketError& e) { fail(e); },
                      [this](bool waiting) { userDecides(waiting); }}),
          queue(o, [this](const Note& note) { deliver(note); }) {
        QObject::connect(&connector, &Connector::connected, owner,
                         [this](qintptr descriptor) { adopt(descriptor); });
        QObject::connect(&connector, &Connector::failed, owner,
                         [this](QAbstractSocket::SocketError error, const QString& description) {
                             fail(SocketError::make(errorNumber(error), description));
                         });
        arrivalTimer.setSingleShot(true);
        readTimer.setSingleShot(true);
        connectTimer.setSingleShot(true);
        pacer.setInterval(kDefaultDeliveryIntervalMs);
        QObject::connect(&arrivalTimer, &QTimer::timeout, owner, [this] {
            if (pacer.ahead() > 0) queueArrival();
        });
        QObject::connect(&readTimer, &QTimer::timeout, owner, [this] { pump(); });
        trustTimer.setInterval(10);
        QObject::connect(&trustTimer, &QTimer::timeout, owner, [this] {
            if (socket && clientConfigurationReady()) handshake();
        });
        QObject::connect(&connectTimer, &QTimer::timeout, owner, [this] {
            fail(SocketError::make(SocketErrors::TimedOut,
                                   handshaking()
                                       ? QStringLiteral("The TLS handshake did not finish in time")
                                       : QStringLiteral("The connection attempt timed out")));
        });
    }

    void post(Note note) { queue.post(std::move(note)); }

    void deliver(const Note& note) {
        if (note.kind == Kind::DataArrival) {
            deliverArrival();
            return;
        }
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
                    break;
            }
        } catch (...) {
            // The receiver applies its own failure rules; nothing may unwind into the event loop.
        }
    }

    // Tells of everything read so far, times how long the view took to take it in (for the
    // pacer), and goes on reading in a later turn: reading paused while the data waited.
    void deliverArrival() {
        const ReadPacer::Batch batch = pacer.take();
        sinceArrival.start();
        QElapsedTimer clock;
        clock.start();
        if (events) {
            try {
                events->OnDataArrival(
                    static_cast<qint32>(std::clamp<qint64>(batch.bytes, 1, INT32_MAX)));
            } catch (...) {
            }
        }
        pacer.learn(batch, clock.nsecsElapsed());
        if (socket) readTimer.start(0);
    }

    // Announces what was read when the pacer says it may be, always through a timer, never
    // straight from the last notification: timers that are due (the user's, the window's) and
    // input get their turn between two refreshes.
    void announce() {
        if (queue.arrivalWaiting()) return;  // it will tell of this data too
        const qint64 delay =
            pacer.announceDelay(sinceArrival.isValid() ? sinceArrival.elapsed() : -1);
        if (delay < 0) return;
        if (arrivalTimer.isActive() && arrivalTimer.remainingTime() <= delay) return;
        arrivalTimer.start(static_cast<int>(qMin<qint64>(delay, INT_MAX)));
    }

    void queueArrival() {
        arrivalTimer.stop();
        post({Kind::DataArrival, {}});
    }

    // Reads while the view's budget has room and for at most the read budget of one turn; what
    // is left waits in the socket for a later turn or for the next refresh.
    void pump() {
        if (!socket || paused || handshaking()) return;
        QElapsedTimer clock;
        clock.start();
        while (readSlice(false)) {
            if (clock.nsecsElapsed() >= pacer.limits().readBudgetNs) {
                readTimer.start(0);
                break;
            }
        }
        announce();
    }

    // Moves one slice from the socket's buffer onto the end of the received bytes: the pacer's
    // room in slices (all: everything, at the end of a connection). The bytes are peeked straight
    // into the spare room at the end (no copy on the way), looked at there, and only what is
    // taken stays. Returns whether anything was moved.
    bool readSlice(bool all) {
        const qint64 room = all ? kSlice : pacer.room();
        const qint64 want = qMin(qMin(room, kSlice), socket->bytesAvailable());
        if (want <= 0) return false;
        const qsizetype size = received->size();
        if (!makeRoom(want, 0, all)) return false;
        pages.prepare(*received, size + want);
        received->resize(size + want);  // within the room made: nothing moves
        const qint64 got = socket->peek(received->data() + size, want);
        QByteArrayView bytes(received->constData() + size, qMax<qint64>(got, 0));
        bytes = bytes.first(watch.until(bytes));  // plaintext ends with the go-ahead's line
        qint64 breaks = 0;
        const qsizetype take = all ? bytes.size() : pacer.fit(bytes, breaks);
        if (all) breaks = countBreakBytes(bytes);
        // The line breaks count against the budget too.
        const bool fits =
            take > 0 && (all || budget.roomFor(size, received->capacity(), take, breaks) > 0);
        received->resize(size + (fits ? take : 0));
        if (!fits) return take > 0 ? pause() : false;
        socket->skip(take);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // A mark costs its bytes against the budget, as a break does.
        const qint64 marked =
            times->add(size, now) ? ArrivalTimes::kMarkBytes / TextBudget::kBytesPerBreak : 0;
        pacer.read(take, breaks);
        budget.took(breaks + marked);
        receivedBytes += take;
        if (tap) tap(bytes.first(take), now);
        if (watch.took(bytes.first(take))) return goAhead();
        return true;
    }

    // The server agreed to start TLS, and its line has been read. Anything after that line that
    // is already here came in plaintext before the handshake: it is read as plaintext and the
    // connection ends, so it is never taken as protected. Returns false: reading stops.
    bool goAhead() {
        if (!injected()) handshake();
        return false;
    }

    // Ends an upgrade that has plaintext waiting before its handshake.
    bool injected() {
        if (!announced || socket->bytesAvailable() == 0) return false;
        fail(SocketError::make(
            SocketErrors::TlsInjection,
            QStringLiteral("Plaintext came after the server's go-ahead for TLS and "
                           "before the handshake; the connection was ended")));
        return true;
    }

    // Starts the handshake on the open socket: within what is left of the attempt's time limit
    // (tls://), or within a limit of its own (an upgrade). The trusted authorities may still be
    // loading (the first time, with some added): reading waits, what the user sends is held, and
    // the handshake starts once they are there.
    void handshake() {
        watch.reset();
        readTimer.stop();
        if (!awaitingTrust && announced) connectTimer.start(connectTimeoutMs);
        awaitingTrust = !clientConfigurationReady();
        if (awaitingTrust) {
            trustTimer.start();
            return;
        }
        trustTimer.stop();
        if (!injected()) session.start(tls, host.name, port);
    }

    bool handshaking() const { return awaitingTrust || session.handshaking(); }

    void encrypted() {
        connectTimer.stop();
        if (std::exchange(announced, true))
            upgraded = true;
        else
            post({Kind::Connect, {}});
        if (!held.isEmpty()) {
            const QByteArray bytes = std::exchange(held, {});
            if (socket->write(bytes) != bytes.size())
                return fail(SocketError::make(SocketErrors::NetworkError, socket->errorString()));
        }
        readTimer.start(0);  // data may have come with the handshake's end
    }

    // The user's thinking does not count against the time limit: it stops, and goes on with
    // what was left (a second at least, for the handshake to end).
    void userDecides(bool waiting) {
        if (waiting) {
            limitLeftMs = connectTimer.isActive() ? connectTimer.remainingTime() : connectTimeoutMs;
            connectTimer.stop();
        } else {
            connectTimer.start(qMax(limitLeftMs, qMin(connectTimeoutMs, 1000)));
        }
    }

    // Grows the received bytes' buffer for `bytes` more bytes, of which `breaks` are line
    // breaks, within the budget; false pauses reading: the budget is reached, or the memory is
    // not there after all. At the end of a connection (`all`) what is left, at most the Qt
    // socket's own buffer, is taken past the budget while memory allows.
    bool makeRoom(qint64 bytes, qint64 breaks, bool all) {
        qint64 room = budget.roomFor(received->size(), received->capacity(), bytes, breaks);
        // At the end, all that is left at once, not a slice at a time.
        if (room == 0 && all) room = received->size() + socket->bytesAvailable();
        if (room == 0) return pause();
        if (room > received->capacity()) {
            try {
                received->reserve(room);
            } catch (const std::bad_alloc&) {
                return all ? false : pause();  // at the end: what is left is lost, nothing else
            }
        }
        return true;
    }

    // Reading waits for the user; the data stays in the kernel, and the peer waits.
    bool pause() {
        if (!paused) {
            paused = true;
            tell();
        }
        return false;
    }

    // The watcher learns of a pause or of reading going on, from the event loop.
    void tell() {
        if (!watcher) return;
        QMetaObject::invokeMethod(
            owner,
            [this, now = paused, bytes = receivedBytes] {
                if (watcher) watcher(now, bytes);
            },
            Qt::QueuedConnection);
    }

    // Ends the attempt and cuts the current socket off: none of its signals reaches us any more.
    void drop() {
        connectTimer.stop();
        connector.abort();
        session.drop();
        watch.reset();
        awaitingTrust = false;
        trustTimer.stop();
        held.clear();
        announced = false;
        tls = nullptr;
        if (!socket) return;
        QTcpSocket* old = std::exchange(socket, nullptr);
        QObject::disconnect(old, nullptr, owner, nullptr);
        old->abort();
        old->deleteLater();
    }

    // The connection ended on the peer's side or failed: what was read is announced first.
    void end(const Note& last) {
        watch.reset();
        if (socket && !handshaking())
            while (readSlice(true)) {
            }
        ended = true;
        drop();
        // A character cut short at the very end is shown now, byte by byte.
        if (pacer.ahead() > 0 || endsInsideSequence(*received)) queueArrival();
        post(last);
    }

    // A failure during an upgrade also tells that what the user sent meanwhile was dropped.
    void fail(SocketError error) {
        if (!held.isEmpty()) {
            error.description += QStringLiteral(
                                     " (%1 bytes sent during the TLS handshake were "
                                     "dropped, never sent)")
                                     .arg(held.size());
            held.clear();
        }
        end({Kind::Error, error});
    }

    void open(const QString& host, quint16 port) {
        connectTimer.start(connectTimeoutMs);
        connector.start(host, port);
    }

    // A connection that ends during a handshake failed.
    void hungUp() {
        if (handshaking())
            fail(session.failure(QAbstractSocket::RemoteHostClosedError, {}));
        else
            end({Kind::Close, {}});
    }

    // The connection is made: the Qt socket takes it over. A TLS socket is used whenever TLS is
    // available, so that any connection can be upgraded; until then it passes plaintext through.
    void adopt(qintptr descriptor) {
        if (!host.tls) connectTimer.stop();
        tls = TlsSession::available() ? new QSslSocket(owner) : nullptr;
        socket = tls ? tls : new QTcpSocket(owner);
        QTcpSocket* s = socket;
        QObject::connect(s, &QTcpSocket::readyRead, owner, [this] { pump(); });
        QObject::connect(s, &QTcpSocket::disconnected, owner, [this] { hungUp(); });
        QObject::connect(s, &QTcpSocket::errorOccurred, owner,
                         [this, s](QAbstractSocket::SocketError error) {
                             if (handshaking()) {
                                 fail(session.failure(error, s->errorString()));
                                 return;
                             }
                             // A peer that hangs up (or resets) is reported by disconnected().
                             if (error == QAbstractSocket::RemoteHostClosedError &&
                                 s->state() == QAbstractSocket::ConnectedState)
                                 return;
                             if (error == QAbstractSocket::RemoteHostClosedError) {
                                 end({Kind::Close, {}});
                                 return;
                             }
                             fail(SocketError::make(errorNumber(error), s->errorString()));
                         });
        KeepAlive::apply(descriptor);  // best effort: a system that refuses still connects
        if (!s->setSocketDescriptor(descriptor, QAbstractSocket::ConnectedState)) {
            Connector::closeDescriptor(descriptor);  // not taken over: still ours
            fail(SocketError::make(SocketErrors::NetworkError, s->errorString()));
            return;
        }
        s->setReadBufferSize(kSocketBuffer);
        if (host.tls) return handshake();
        announced = true;
        post({Kind::Connect, {}});
    }
};

TcpWinsock::TcpWinsock(QObject* parent) : QObject(parent), d(std::make_unique<Impl>(this)) {}

TcpWinsock::~TcpWinsock() {
    d->events = nullptr;
    d->drop();
}

void TcpWinsock::SetEvents(WinsockEvents* events) { d->events = events; }

void TcpWinsock::Close() {
    if (std::exchange(d->paused, false)) d->tell();  // nothing is waiting to be read any more
    d->drop();
    d->queue.clear();
    d->arrivalTimer.stop();
    d->readTimer.stop();
    d->pacer.restart();
}

void TcpWinsock::Connect(const QString& remoteHost, const QString& remotePort) {
    const RemoteHost host = RemoteHost::parse(remoteHost);
    Close();
    if (d->configuredBudget < 0) d->configuredBudget = defaultTranscriptBudget();
    d->budget.setLimit(d->configuredBudget);
    d->budget.restart();
    d->receivedBytes = 0;
    d->upgraded = false;
    d->received = std::make_shared<QByteArray>();
    d->times = std::make_shared<ArrivalTimes>();
    d->ended = false;
    d->sinceArrival.invalidate();
    if (host.name.isEmpty()) {
        d->post({Kind::Error,
                 SocketError::make(SocketErrors::InvalidHost, QStringLiteral("No host given"))});
        return;
    }
    if (!isValidPortText(remotePort)) {
        d->post({Kind::Error,
                 SocketError::make(SocketErrors::InvalidPort,
                                   QStringLiteral("The port must be a number from 1 to 65535"))});
        return;
    }
    if (host.tls) prepareClientConfiguration();  // loads while the connection is made
    if (host.tls && !TlsSession::available()) {
        d->post({Kind::Error,
                 SocketError::make(SocketErrors::TlsUnavailable, TlsSession::unavailableReason())});
        return;
    }
    d->host = host;
    d->port = static_cast<quint16>(remotePort.toUInt());
    d->open(host.name, d->port);
}

void TcpWinsock::SendData(const QString& data) {
    if (!d->socket || !d->announced || d->socket->state() != QAbstractSocket::ConnectedState)
        throw Failure(SocketErrors::NotConnected, QStringLiteral("No open connection"));
    QByteArray bytes;
    if (const qsizetype refused = d->encoding->encode(data, bytes); refused >= 0)
        throw Failure(SocketErrors::Unencodable,
                      QStringLiteral("%1 cannot be sent in %2")
                          .arg(describeCharacter(data, refused), d->encoding->name()));
    // A go-ahead that is here but not read yet starts the upgrade before this can leave.
    if (d->tls && d->watch.armed() && !d->handshaking() && d->socket->bytesAvailable() > 0) {
        while (d->socket && !d->handshaking() && d->readSlice(true)) {
        }
        if (d->pacer.ahead() > 0) d->queueArrival();
        if (!d->socket)
            throw Failure(SocketErrors::NotConnected, QStringLiteral("No open connection"));
    }
    // Once an upgrade has begun, nothing goes out until it can go encrypted.
    if (d->handshaking()) {
        d->held += bytes;
        return;
    }
    if (d->tls && !d->tls->isEncrypted()) {
        d->watch.sent(data);
        if (d->watch.armed()) prepareClientConfiguration();  // while the server answers
    }
    if (d->socket->write(bytes) != bytes.size())
        throw Failure(SocketErrors::NetworkError, d->socket->errorString());
}

void TcpWinsock::SetEncoding(const Encoding& encoding) { d->encoding = &encoding; }

void TcpWinsock::SetReadTap(ReadTap tap) { d->tap = std::move(tap); }

void TcpWinsock::PeekData(ReceivedData& data) {
    data = {d->received, d->received->size(), d->ended, d->times};
}

qint64 TcpWinsock::budget() const {
    return d->configuredBudget < 0 ? defaultTranscriptBudget() : d->budget.limit();
}

void TcpWinsock::setBudget(qint64 bytes) {
    d->configuredBudget = bytes;
    d->budget.setLimit(bytes);
}

void TcpWinsock::resume() {
    d->budget.raise();
    if (!std::exchange(d->paused, false)) return;
    d->tell();
    if (d->socket) d->readTimer.start(0);
}

void TcpWinsock::setWatcher(Watcher watcher) { d->watcher = std::move(watcher); }

void TcpWinsock::setDeliveryInterval(int milliseconds) { d->pacer.setInterval(milliseconds); }

void TcpWinsock::setConnectTimeout(int milliseconds) { d->connectTimeoutMs = milliseconds; }

}  // namespace tolvik

namespace tolvik {

QString TcpWinsock::unavailable() const { return TlsSession::unavailableReason(); }

bool TcpWinsock::canStartTls() const {
    return d->tls && d->announced && !d->handshaking() && !d->tls->isEncrypted() &&
           d->tls->state() == QAbstractSocket::ConnectedState;
}

// What has come so far is read as plaintext first; the handshake follows at once.
void TcpWinsock::startTls() {
    if (!canStartTls()) return;
    prepareClientConfiguration();
    d->watch.reset();
    while (d->socket && d->readSlice(true)) {
    }
    if (d->pacer.ahead() > 0) d->queueArrival();
    if (d->socket) d->handshake();
}

TlsDetails TcpWinsock::details() const { return d->session.details(); }

bool TcpWinsock::upgraded() const { return d->upgraded; }

void TcpWinsock::setReviewer(Reviewer reviewer) { d->session.setReviewer(std::move(reviewer)); }

void TcpWinsock::answer(quint64 id, bool connectAnyway) { d->session.answer(id, connectAnyway); }

}  // namespace tolvik
