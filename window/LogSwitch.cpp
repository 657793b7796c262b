/*
 * Runs logging to a file for one transcript box. A box-wide shortcut and a menu item, rebuilt for
 * each context menu, both call toggle. It either stops the running log or asks for a file and
 * starts the socket's log. Whether a log runs is read from the socket's log each time rather than
 * kept here. A running log shows the foot bar, whose button stops it; a failure to start and a
 * later write failure each end in one warning box.
 */
#include "window/LogSwitch.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

#include "socket/RemoteHost.h"
#include "transcript/SaveDialog.h"
#include "transcript/TranscriptBox.h"

namespace tolvik {

namespace {

const QKeySequence kKey(Qt::CTRL | Qt::Key_L);

}  // namespace

LogSwitch::LogSwitch(TranscriptBox& box, LoggedWinsock& socket, Target target)
    : QObject(&box), box_(box), socket_(socket), target_(std::move(target)) {
    shortcut_ = new QAction(&box);
    shortcut_->setShortcut(kKey);
    // Ctrl+L reaches toggle only while focus is in the box or one of its children.
    shortcut_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    box.addAction(shortcut_);
    connect(shortcut_, &QAction::triggered, this, &LogSwitch::toggle);
    // addTo runs for every menu the box makes, so the item's text follows active() at that moment.
    connect(&box, &TranscriptBox::menuCreated, this, &LogSwitch::addTo);
    connect(box.footBar(), &NoticeBar::acted, this, &LogSwitch::stop);
    connect(&socket.log(), &SessionLog::failed, this, &LogSwitch::failed);
}

QString LogSwitch::suggestedName(const QString& host, const QString& port, const QDateTime& at) {
    // Each character other than an ASCII letter or digit, dot or hyphen becomes "_", and the port
    // keeps only ASCII digits; an empty result falls back to "host" or "port". A host the parser
    // reads as fe80::1 with port " 23 " gives tolvik-fe80__1-23-, then the time and .log.
    QString name = RemoteHost::parse(host.trimmed()).name;
    for (QChar& c : name)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-') c = u'_';
    QString number = port.trimmed();
    for (QChar& c : number)
        if (!(c.isDigit() && c.unicode() < 0x80)) c = u'_';
    return QStringLiteral("tolvik-%1-%2-%3.log")
        .arg(name.isEmpty() ? QStringLiteral("host") : name,
             number.isEmpty() ? QStringLiteral("port") : number,
             at.toString(QStringLiteral("yyyyMMdd-HHmmss")));
}

// After the save items: "Log to File…", or "Stop Logging" while a log runs.
void LogSwitch::addTo(QMenu* menu) {
    QAction* item = new QAction(active() ? tr("Stop &Logging") : tr("&Log to File\u2026"), menu);
    item->setShortcut(kKey);
    item->setShortcutContext(Qt::WidgetShortcut);  // shown; the box's own action does it
    connect(item, &QAction::triggered, this, &LogSwitch::toggle);
    // The item goes after the last item named saveSelectionAs. With none, after is the last index,
    // items.value() past the end yields nullptr, and insertAction then appends at the end.
    const QList<QAction*> items = menu->actions();
    qsizetype after = items.size() - 1;
    for (qsizetype i = 0; i < items.size(); ++i)
        if (items[i]->objectName() == QLatin1String("saveSelectionAs")) after = i;
    menu->insertAction(items.value(after + 1), item);
}

void LogSwitch::toggle() {
    if (active())
        stop();
    else
        ask();
}

// The file, its kind by the type chosen, and what to do with one that exists.
void LogSwitch::ask() {
    // The target is read each time the user is asked, so the name follows the host and port of
    // that moment.
    const auto [host, port] = target_();
    SaveQuestion question;
    question.caption = tr("Log to File");
    question.name = suggestedName(host, port, QDateTime::currentDateTime());
    question.filters = {tr("Raw log, every byte as it came (*.log)"),
                        tr("Text log with times (*.txt)")};
    question.suffixFromFilter = true;
    question.confirmOverwrite = false;
    const SaveAnswer answer = askSaveFile(box_.window(), question);
    if (answer.path.isEmpty()) return;
    bool append = false;
    if (QFileInfo::exists(answer.path)) {
        QMessageBox exists(QMessageBox::Question, tr("Log to File"),
                           tr("%1 already exists.").arg(QDir::toNativeSeparators(answer.path)),
                           QMessageBox::NoButton, box_.window());
        exists.setInformativeText(tr("Add the log to its end, or replace what it holds?"));
        QPushButton* appendButton = exists.addButton(tr("&Append"), QMessageBox::AcceptRole);
        QPushButton* replaceButton = exists.addButton(tr("&Replace"), QMessageBox::DestructiveRole);
        exists.addButton(QMessageBox::Cancel);
        exists.setDefaultButton(appendButton);
        exists.exec();
        // Cancel, or closing the box, matches neither button, so no log starts.
        if (exists.clickedButton() != appendButton && exists.clickedButton() != replaceButton)
            return;
        append = exists.clickedButton() == appendButton;
    }
    // The second file type gives a text log; any other index gives raw.
    start(answer.path, answer.filter == 1 ? SessionLog::Kind::Text : SessionLog::Kind::Raw,
          append);
}

bool LogSwitch::start(const QString& path, SessionLog::Kind kind, bool append) {
    QString error;
    if (!socket_.startLog(path, kind, append, &error)) {
        box_.hideFootBar();
        tell(tr("The log could not be started in %1: %2")
                 .arg(QDir::toNativeSeparators(path), error));
        return false;
    }
    box_.showFootBar(tr("Logging to %1").arg(QFileInfo(path).fileName()), tr("Stop"));
    box_.footBar()->setToolTip(QDir::toNativeSeparators(path));
    return true;
}

void LogSwitch::stop() {
    socket_.stopLog();
    box_.hideFootBar();
}

// The log has stopped already; the transcript and the connection go on.
void LogSwitch::failed(const QString& reason) {
    box_.hideFootBar();
    tell(tr("Logging to %1 stopped: %2")
             .arg(QDir::toNativeSeparators(socket_.log().path()), reason));
}

void LogSwitch::tell(const QString& text) {
    // message_ clears itself once the box, deleted on close, goes away. A message still open is
    // closed first so only one shows, and open() returns at once, unlike exec() in ask.
    if (message_) message_->close();
    message_ = new QMessageBox(QMessageBox::Warning, tr("Log to File"), text, QMessageBox::Ok,
                               box_.window());
    message_->setAttribute(Qt::WA_DeleteOnClose);
    message_->open();
}

}  // namespace tolvik
