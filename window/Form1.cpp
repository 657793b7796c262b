#include "window/Form1.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <limits>

#include "socket/TcpWinsock.h"
#include "transcript/TranscriptAccessible.h"
#include "window/EtchedFrame.h"
#include "window/Form1Model.h"

namespace tolvik {
namespace {

template <typename W, typename... Args>
W* place(QWidget* parent, int left, int top, int width, int height, Args&&... args) {
    auto* widget = new W(std::forward<Args>(args)..., parent);
    widget->setGeometry(left, top, width, height);
    return widget;
}

QGroupBox* frame(QWidget* parent, const QString& caption, int left, int top, int width,
                 int height) {
    auto* box = place<EtchedFrame>(parent, left, top, width, height, caption);
    box->setFocusPolicy(Qt::NoFocus);
    return box;
}

QPushButton* button(QWidget* parent, const QString& caption, int left, int top, int width,
                    int height) {
    auto* b = place<QPushButton>(parent, left, top, width, height, caption);
    b->setAutoDefault(false);
    b->setDefault(false);
    return b;
}

QPushButton* pictureButton(QWidget* parent, const QString& picture, int left, int top) {
    QPushButton* b = button(parent, QString(), left, top, 25, 17);
    // On screens scaled by two or more, whole pixels doubled keep the small picture crisp
    // where Qt's own smooth scaling would blur it.
    const QPixmap pixmap(picture);
    QIcon icon(pixmap);
    icon.addPixmap(pixmap.scaled(pixmap.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    b->setIcon(icon);
    b->setIconSize(QSize(16, 16));
    return b;
}

// A single-line field that takes text of any length: Qt's default stops at 32,767 characters
// and silently drops the rest of a paste. A multi-line paste leaves its first line.
QLineEdit* field(QWidget* parent, int left, int top, int width, int height) {
    auto* edit = place<QLineEdit>(parent, left, top, width, height);
    edit->setMaxLength(std::numeric_limits<int>::max());
    edit->setValidator(new LineBreaks(LineBreaks::Mode::FirstLine, edit));
    return edit;
}

// Labels size themselves to their caption in the window's font.
QLabel* label(QWidget* parent, const QString& caption, int left, int top) {
    auto* l = new QLabel(caption, parent);
    l->setTextFormat(Qt::PlainText);
    l->move(left, top);
    l->adjustSize();
    return l;
}

QCheckBox* check(QWidget* parent, const QString& caption, int top, bool checked) {
    auto* c = place<QCheckBox>(parent, 8, top, 145, 13, caption);
    c->setChecked(checked);
    return c;
}

// The window is announced as a window named by its title, the status line, so that each new
// status is announced too; a plain QWidget would pass for an anonymous pane.
QAccessibleInterface* windowAccessible(const QString& key, QObject* object) {
    if (key == QLatin1String("tolvik::Form1"))
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    return nullptr;
}

}  // namespace

QFont Form1::applicationFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPointSizeF(7.5);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

Form1::Form1(Winsock* winsock, const ModelWrapper& wrap, CommandHistory* history)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint) {
    if (!winsock) {
        auto* real = new TcpWinsock();
        ownedWinsock_.reset(real);
        winsock = real;
    }
    stay_ = std::make_unique<StayConnected>(*winsock);
    logged_ = std::make_unique<LoggedWinsock>(*stay_, sessionLog_);
    winsock_ = logged_.get();
    static const bool accessible = (QAccessible::installFactory(windowAccessible), true);
    Q_UNUSED(accessible);
    build();
    model_ = std::make_unique<Form1Model>(*this, *winsock_);
    if (wrap) wrapped_ = wrap(*model_);
    handlers_ = std::make_unique<Handlers>(wrapped_ ? *wrapped_ : *model_, *winsock_);
    bind();
    history_ = history;
    bindHistory();
}

// "Save Command History": while checked, every line filed in the command line's list is kept
// (but those that begin with a space); unchecked, nothing is kept and the file goes.
void Form1::bindHistory() {
    if (!history_) return;
    Check1->setChecked(history_->saving(Check1->isChecked()));
    if (Check1->isChecked())
        for (const QString& item : history_->load()) Combo1->addHistoryItem(item);
    connect(Check1, &QCheckBox::toggled, this, [this](bool on) {
        if (!history_->setSaving(on) || (on && !history_->save(Combo1->historyItems())))
            historyFailed();
    });
    connect(Combo1, &HistoryBox::historyAdded, this, [this] {
        if (Check1->isChecked() && !history_->save(Combo1->historyItems())) historyFailed();
    });
}

// Said once a run; the command line goes on working.
void Form1::historyFailed() {
    if (std::exchange(historyFailedOnce_, true) || ending_) return;
    auto* message =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("Tolvik"),
                        tr("The command history could not be saved: %1").arg(history_->error()),
                        QMessageBox::Ok, this);
    message->setAttribute(Qt::WA_DeleteOnClose);
    message->open();
}

Form1::~Form1() {
    ending_ = true;  // the handlers go before the widgets: nothing may reach them from here on
    winsock_->SetEvents(nullptr);
    if (ReadLimit* limit = winsock_->readLimit()) limit->setWatcher(nullptr);
    if (Encryption* tls = winsock_->encryption()) tls->setReviewer({});
    winsock_->Close();
    logged_->stopLog();
}

void Form1::build() {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Tolvik [ Status: Idle.. ]"));
    setWindowIcon(QIcon(QStringLiteral(":/tolvik/tolvik.ico")));
    setFixedSize(kClientWidth, kClientHeight);

    Frame2 = frame(this, QStringLiteral("Connect (example: 192.168.0.1:21)"), 8, 8, 449, 44);
    TxtQConnect = place<HistoryBox>(Frame2, 8, 16, 401, 21, LineBreaks::Mode::FirstLine);
    CmdQConnect = pictureButton(Frame2, QStringLiteral(":/tolvik/cmdqconnect.gif"), 416, 16);

    Frame1 = frame(this, QStringLiteral("Incoming Data:"), 8, 56, 449, 209);
    TxtData = place<TranscriptBox>(Frame1, 8, 16, 433, 187);
    makeAccessible(TxtData);

    Frame3 = frame(this, QStringLiteral("Command Line"), 8, 272, 449, 44);
    Combo1 = place<HistoryBox>(Frame3, 8, 16, 401, 21, LineBreaks::Mode::Marked);
    Command1 = pictureButton(Frame3, QStringLiteral(":/tolvik/command1.gif"), 416, 16);

    CmdConnect = button(this, QStringLiteral("Connect"), 8, 320, 81, 17);
    CmdDisconnect = button(this, QStringLiteral("Disconnect"), 88, 320, 81, 17);
    CmdExit = button(this, QStringLiteral("Exit"), 168, 320, 49, 17);

    Frame4 = frame(this, QStringLiteral("Options:"), 240, 320, 217, 65);
    Check1 = check(Frame4, QStringLiteral("Save Command History"), 16, true);
    Check2 = check(Frame4, QStringLiteral("Auto-Line Feedback"), 32, true);
    Check3 = check(Frame4, QStringLiteral("Always Stay Connected"), 48, false);

    Label1 = label(this, QStringLiteral("IP Address:"), 8, 344);
    Label2 = label(this, QStringLiteral("Port:"), 144, 344);
    TxtIP = field(this, 8, 360, 129, 19);
    TxtPort = field(this, 144, 360, 65, 19);

    const QList<QWidget*> order{Combo1,  TxtData, CmdQConnect, Command1,   TxtIP,
                                TxtPort, Check1,  Check2,      CmdConnect, CmdDisconnect,
                                CmdExit, Check3,  TxtQConnect};
    for (qsizetype i = 0; i + 1 < order.size(); ++i) setTabOrder(order[i], order[i + 1]);

    describe();
    CmdDisconnect->setEnabled(false);
    Frame3->setEnabled(false);
    TxtData->setFocus();
}

// What a screen reader announces for each control. The fields are named by their labels, which
// are their buddies; the picture buttons, which show no text, by what they do.
void Form1::describe() {
    TxtQConnect->setAccessibleName(QStringLiteral("Quick connect, host:port"));
    CmdQConnect->setAccessibleName(QStringLiteral("Quick connect"));
    TxtData->setAccessibleName(QStringLiteral("Incoming data"));
    Combo1->setAccessibleName(QStringLiteral("Command line"));
    Command1->setAccessibleName(QStringLiteral("Send command"));
    // Qt does not tell assistive technology when a window's title changes; the title is the
    // status line, so say it.
    connect(this, &QWidget::windowTitleChanged, this, [this] {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    });
    Label1->setBuddy(TxtIP);
    Label2->setBuddy(TxtPort);
    TxtIP->setAccessibleName(QStringLiteral("IP Address"));
    TxtPort->setAccessibleName(QStringLiteral("Port"));
}

void Form1::bind() {
    Handlers& h = *handlers_;
    connect(CmdConnect, &QPushButton::clicked, this,
            [this, &h] { run([&] { h.CmdConnect_Click(); }); });
    connect(CmdDisconnect, &QPushButton::clicked, this,
            [this, &h] { run([&] { h.CmdDisconnect_Click(); }); });
    connect(CmdExit, &QPushButton::clicked, this, [this, &h] { run([&] { h.CmdExit_Click(); }); });
    connect(CmdQConnect, &QPushButton::clicked, this,
            [this, &h] { run([&] { h.CmdQConnect_Click(); }); });
    connect(Command1, &QPushButton::clicked, this,
            [this, &h] { run([&] { h.Command1_Click(); }); });
    connect(TxtQConnect, &HistoryBox::keyDown, this, [this, &h](qint16 code, qint16 shift) {
        run([&] { h.TxtQConnect_KeyDown(code, shift); });
    });
    connect(Combo1, &HistoryBox::keyDown, this,
            [this, &h](qint16 code, qint16 shift) { run([&] { h.Combo1_KeyDown(code, shift); }); });
    connect(&TxtData->editor(), &TranscriptEditor::changed, this,
            [this, &h] { run([&] { h.TxtData_Change(); }); });
    winsock_->SetEvents(handlers_.get());
    connect(Check3, &QCheckBox::toggled, this, [this](bool on) { stay_->setEnabled(on); });
    stay_->setEnabled(Check3->isChecked());
    stay_->setDue([this, &h](const QString& host, const QString& port) {
        run([&] { h.Check3_Reconnect(host, port); });
    });
    bindCommandMenu();
    bindReadLimit();
    // One encoding both ways: what arrives is read in the one the box shows, and lines go out in
    // it, for the rest of the run.
    connect(TxtData, &TranscriptBox::encodingChanged, this,
            [this](const Encoding& encoding) { winsock_->SetEncoding(encoding); });
    bindEncryption();
    logSwitch_ = new LogSwitch(*TxtData, *logged_, [this] {
        return std::pair(TxtIP->text(), TxtPort->text());
    });
    bindMenuKey();
    qApp->installEventFilter(this);  // Scroll Lock, wherever the focus is in this window
}

// Scroll Lock holds or follows the incoming box from anywhere in the window. Qt's shortcuts
// ignore the key, so it is taken here before the focused box sees it.
bool Form1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress || ending_) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() != Qt::Key_ScrollLock) return QWidget::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return QWidget::eventFilter(watched, event);
    if (!key->isAutoRepeat()) TxtData->setFollowing(TxtData->held());  // a key held: once
    return true;
}

// Shift+F10 opens the focused box's menu as the Menu key does; Qt gives it no meaning.
void Form1::bindMenuKey() {
    auto* menuKey = new QAction(this);
    menuKey->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    menuKey->setShortcutContext(Qt::WindowShortcut);
    addAction(menuKey);
    connect(menuKey, &QAction::triggered, this, [this] {
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused->window() != this) return;
        const QRect caret = focused->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        const QPoint at = caret.isValid() ? caret.bottomLeft() : focused->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, at, focused->mapToGlobal(at));
        QApplication::sendEvent(focused, &event);
    });
}

// The command line's menu: the line ending, control characters sent at once, and backslash
// escapes. Nothing else in the window shows them; the defaults send as the command line always
// has.
void Form1::bindCommandMenu() {
    connect(Combo1, &HistoryBox::menuCreated, this, [this](QMenu* menu) {
        menu->addSeparator();
        QMenu* endings = menu->addMenu(tr("Line &Ending"));
        auto* group = new QActionGroup(endings);
        const std::pair<QString, LineEnding> kEndings[] = {{tr("&CR LF"), LineEnding::CrLf},
                                                           {tr("&LF"), LineEnding::Lf},
                                                           {tr("C&R"), LineEnding::Cr},
                                                           {tr("&None"), LineEnding::None}};
        for (const auto& [text, ending] : kEndings) {
            QAction* item = endings->addAction(text);
            item->setCheckable(true);
            item->setChecked(commandFormat_.ending == ending);
            group->addAction(item);
            connect(item, &QAction::triggered, this,
                    [this, e = ending] { commandFormat_.ending = e; });
        }
        QMenu* controls = menu->addMenu(tr("Send Control C&haracter"));
        const std::pair<QString, char16_t> kControls[] = {
            {tr("Ctrl+&C (ETX)"), 0x03}, {tr("Ctrl+&D (EOT)"), 0x04}, {tr("Ctrl+&Z (SUB)"), 0x1A},
            {tr("&Escape (ESC)"), 0x1B}, {tr("Ctrl+&] (GS)"), 0x1D},  {tr("&NUL"), 0x00}};
        for (const auto& [text, byte] : kControls) {
            connect(controls->addAction(text), &QAction::triggered, this,
                    [this, b = byte] { run([&] { handlers_->Combo1_SendControl(b); }); });
        }
        QAction* escapes = menu->addAction(tr("Interpret &Backslash Escapes"));
        escapes->setCheckable(true);
        escapes->setChecked(commandFormat_.escapes);
        escapes->setToolTip(tr("\\r \\n \\t \\e \\0 \\\\ and \\xHH (a byte)"));
        connect(escapes, &QAction::toggled, this, [this](bool on) { commandFormat_.escapes = on; });
    });
}

// When the transcript has taken as much memory as may be spared, reading pauses and a notice in
// the incoming box says so; its Resume raises the budget by half. The title stays as it is.
void Form1::bindReadLimit() {
    ReadLimit* limit = winsock_->readLimit();
    if (!limit) return;
    limit->setWatcher([this](bool paused, qint64 received) {
        if (ending_) return;
        if (!paused) return TxtData->hideNotice();
        const QString held =
            QLocale::c().formattedDataSize(received, 1, QLocale::DataSizeIecFormat);
        TxtData->showNotice(
            tr("Reading paused at %1, as much as this computer can spare.").arg(held),
            tr("Resume"));
    });
    connect(TxtData->notice(), &NoticeBar::acted, this, [this, limit] {
        if (!ending_) limit->resume();
    });
}

// TLS shows only when asked for: "Start TLS" in the command line's menu and Ctrl+T there,
// "Connection Details..." in the incoming box's menu, and the question about a certificate that
// does not verify.
void Form1::bindEncryption() {
    Encryption* tls = winsock_->encryption();
    if (!tls) return;
    auto* shortcut = new QAction(Combo1);
    shortcut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    shortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    Combo1->addAction(shortcut);
    connect(shortcut, &QAction::triggered, this, [this, tls] {
        if (!ending_) tls->startTls();
    });
    connect(Combo1, &HistoryBox::menuCreated, this, [this, tls](QMenu* menu) {
        menu->addSeparator();
        QAction* start = menu->addAction(tr("Start &TLS"));
        start->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
        start->setEnabled(tls->canStartTls());
        start->setToolTip(tls->unavailable());  // says why when no TLS backend loaded
        menu->setToolTipsVisible(true);
        connect(start, &QAction::triggered, this, [this, tls] {
            if (!ending_) tls->startTls();
        });
    });
    connect(TxtData, &TranscriptBox::menuCreated, this, [this, tls](QMenu* menu) {
        menu->addSeparator();
        QAction* details = menu->addAction(tr("Connection &Details\u2026"));
        details->setEnabled(tls->details().encrypted);
        connect(details, &QAction::triggered, this, [this, tls] {
            if (ending_) return;
            auto* dialog = new ConnectionDetailsDialog(tls->details(), this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->show();
        });
    });
    tls->setReviewer({[this](const CertificateQuestion& q) { askAboutCertificate(q); },
                      [this](quint64 id) { withdrawQuestion(id); }});
}

// The handshake waits for the answer; the window stays live meanwhile.
void Form1::askAboutCertificate(const CertificateQuestion& question) {
    Encryption* tls = winsock_->encryption();
    if (ending_ || !tls) return;
    if (question_) question_->reject();
    question_ = new CertificateDialog(question, this);
    question_->setAttribute(Qt::WA_DeleteOnClose);
    connect(question_, &QDialog::finished, this, [this, tls, id = question.id](int result) {
        if (question_ && question_->questionId() == id) question_ = nullptr;
        if (!ending_) tls->answer(id, result == QDialog::Accepted);
    });
    question_->open();
}

// The attempt ended before an answer (Disconnect, another connection): the question goes.
void Form1::withdrawQuestion(quint64 id) {
    if (question_ && question_->questionId() == id) question_->reject();
}

void Form1::end() {
    if (ending_) return;
    ending_ = true;
    winsock_->SetEvents(nullptr);
    winsock_->Close();
    logged_->stopLog();  // all of it in the file before the program goes
    hide();
    QCoreApplication::exit(0);
}

void Form1::quickConnect(const QString& entry) {
    TxtQConnect->setText(entry);
    run([&] {
        qint16 key = kKeyEnter;
        handlers_->TxtQConnect_KeyDown(key, 0);
    });
}

void Form1::closeEvent(QCloseEvent* event) {
    end();
    event->accept();
}

}  // namespace tolvik
