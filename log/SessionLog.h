#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QStringView>
#include <QTimeZone>
#include <QTimer>
#include <memory>
#include <optional>

namespace tolvik {

class Encoding;
class FileWriter;

// A continuous record of a session in a file, written as the session goes. The caller tells it
// what happens, each with the time it happened (milliseconds since the epoch); every call does
// nothing while the log is not active.
//
// Raw: the received bytes exactly as they came, nothing added (not what was sent, nor where a
// connection began or ended).
//
// Text: one line of the file per line, UTF-8 with LF line ends on every system (the file is not
// opened in text mode, so Windows gets no CR either):
//
//     2026-12-13 14:05:09.231 * connected to mail.example.org:25
//     2026-12-13 14:05:09.262 < 220 mail.example.org ESMTP
//     2026-12-13 14:05:11.904 > EHLO me
//     2026-12-13 14:05:12.010 * closed
//
// `<` received, `>` sent, `*` the connection; an empty line has nothing after its mark. Times are
// local (yyyy-MM-dd HH:mm:ss.zzz) unless setTimeZone() says otherwise. Received bytes are read in
// the encoding set (UTF-8 until told). A line received ends at CR LF, a lone CR or a lone LF,
// also when the CR and the LF come in different reads; it takes the time its first byte arrived
// and is written once its line break arrives, or as it is when the connection closes or the log
// stops; a line longer than 64 KiB (as written) is written in parts of that length, each a line.
// So lines are in the file in the order they were complete: a line sent while a received line is
// unfinished comes before that line, although its time is later.
//
// Escapes keep the file one line per line and tell every byte: a byte that is no character in
// the encoding, and a control character other than TAB below 80 (also DEL), is `\xHH`; a C1
// control (U+0080 to U+009F), the line and paragraph separators U+2028 and U+2029, and half of a
// surrogate pair typed alone are `\uHHHH`. A backslash stays as it is.
//
// Writes gather in memory and go in chunks to a thread of the log's own that writes them, so the
// disk holds up the session only once 64 MiB wait for it. What is gathered goes to the file within
// one second (a timer), all of it to the writer at a connection's end, and all of it at stop(),
// which returns once it is there. A write that fails (a full disk, a removed device) stops the
// log as the event loop comes to it: the file is closed, active() turns false and failed() tells
// why, once; nothing else is affected.
class SessionLog : public QObject {
    Q_OBJECT
public:
    enum class Kind { Raw, Text };

    explicit SessionLog(QObject* parent = nullptr);
    // Stops, writing what is pending; a failure then is not told.
    ~SessionLog() override;

    // Opens `path` (appending to what it holds, or emptied) and logs into it from now on; a log
    // that was active is stopped first. False, with the reason in words in `error` when given,
    // when it cannot be opened.
    bool start(const QString& path, Kind kind, bool append, QString* error = nullptr);
    // Writes what is pending (an unfinished received line, as it is), and closes the file.
    void stop();
    // Stops as stop() does, and tells failed(reason) from the event loop, as a failed write is.
    void abandon(const QString& reason);
    bool active() const { return active_; }
    Kind kind() const { return kind_; }
    // The file of the last start().
    QString path() const { return path_; }

    // How received bytes are read from now on (Text), also those of a character still unfinished.
    // The encodings live for the program's run; the log keeps a pointer.
    void setEncoding(const Encoding& encoding);
    // The zone the times are written in, in place of local time.
    void setTimeZone(const QTimeZone& zone);

    // A connection was made: `* connected to host:port`, an IPv6 address in brackets.
    void connected(const QString& host, quint16 port, qint64 msecsSinceEpoch);
    // The bytes of one read; `msecsSinceEpoch` is when its first byte arrived.
    void received(QByteArrayView bytes, qint64 msecsSinceEpoch);
    // A line as typed, without its line ending.
    void sent(QStringView line, qint64 msecsSinceEpoch);
    // The connection ended; an unfinished received line is written first, and what is gathered
    // goes to the writer at once.
    void closed(qint64 msecsSinceEpoch);

signals:
    // A write failed, and the log has stopped. Emitted from the event loop, once for each failure.
    void failed(const QString& reason);

private:
    qsizetype takeBytes(QByteArrayView in, qint64 ms, bool more);
    void openLine(qint64 ms);
    void endLine();
    void endReceived();
    void writeLine(qint64 ms, char mark, QByteArrayView text);
    void updateStamp(qint64 ms);
    void put(QByteArrayView bytes);
    void handOver();
    QString end();
    void writerFailed(quint64 session);
    void reset();

    std::unique_ptr<FileWriter> writer_;  // while active
    QString path_;
    quint64 session_ = 0;  // each start() a new one, so a late failure of an old file is no news
    Kind kind_ = Kind::Text;
    bool active_ = false;
    const Encoding* encoding_;
    std::optional<QTimeZone> zone_;

    QByteArray buffer_;  // gathered, not yet handed to the writer
    QTimer flushTimer_;

    // Text: the received line being read.
    bool lineOpen_ = false;
    qint64 lineTime_ = 0;     // of its first byte
    QByteArray lineText_;     // escaped, UTF-8
    QByteArray waiting_;      // the start of a UTF-8 sequence that the next read may finish
    bool crPending_ = false;  // the last read ended in CR: an LF first in the next is its pair

    // The time stamp up to its milliseconds, for the second it was made for.
    qint64 stampSecond_ = 0;
    QByteArray stamp_;
};

}  // namespace tolvik
