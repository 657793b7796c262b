#pragma once

#include <QDateTime>
#include <QObject>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <functional>
#include <utility>

#include "log/LoggedWinsock.h"

class QAction;
class QMenu;


namespace tolvik {

class TranscriptBox;

// The log to file as the user runs it from the incoming box: the menu's "Log to File…" (which
// reads "Stop Logging" while a log runs) and Ctrl+L in the box, the file dialog of Save As with
// a suggested name and the two kinds of log as its file types, the question about a file that
// exists, the bar at the box's foot naming the file while it runs, and a message when a write
// fails. Nothing is asked or kept beyond what the user chooses.
class LogSwitch : public QObject {
    Q_OBJECT
public:
    // The host and port the suggested name is made of.
    using Target = std::function<std::pair<QString, QString>()>;

    LogSwitch(TranscriptBox& box, LoggedWinsock& socket, Target target);

    // Ctrl+L: stops the log that runs, else asks for a file and starts one.
    void toggle();
    // Starts logging to `path` with no questions; false, said in a message, when it cannot.
    bool start(const QString& path, SessionLog::Kind kind, bool append);
    void stop();
    bool active() { return socket_.log().active(); }
    // The file of the last log started.
    QString path() { return socket_.log().path(); }
    // The message on screen about a failure, if any.
    QMessageBox* message() const { return message_; }

    // tolvik-<host>-<port>-<yyyyMMdd-HHmmss>.log, the host as the socket control reads it
    // (no "tls://", no brackets), its characters that do not belong in a file name (an IPv6
    // address's colons) as "_".
    static QString suggestedName(const QString& host, const QString& port, const QDateTime& at);

private:
    void ask();
    void addTo(QMenu* menu);
    void failed(const QString& reason);
    void tell(const QString& text);

    TranscriptBox& box_;
    LoggedWinsock& socket_;
    Target target_;
    QAction* shortcut_;
    QPointer<QMessageBox> message_;
};

}  // namespace tolvik
