#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>

#include "connection/Handlers.h"
#include "log/LoggedWinsock.h"
#include "log/SessionLog.h"
#include "settings/CommandHistory.h"
#include "socket/StayConnected.h"
#include "socket/Winsock.h"
#include "transcript/TranscriptBox.h"
#include "window/HistoryBox.h"
#include "window/LogSwitch.h"
#include "window/TlsDialogs.h"

namespace tolvik {

class Form1Model;

// The one window: its controls, named as the rest of the program names them, in their places,
// keyboard order and initial states; the socket control; and the binding of every control event
// and socket notification to its handler. It runs no code of its own when it opens.
class Form1 : public QWidget {
    Q_OBJECT
public:
    static constexpr int kClientWidth = 463;
    static constexpr int kClientHeight = 390;

    // What the handlers see of the window: the real window model, or what a test puts in front
    // of it.
    using ModelWrapper = std::function<std::unique_ptr<WindowModel>(WindowModel& real)>;

    // Uses `winsock` as the socket control, or creates the real one when it is null. With a
    // `history`, "Save Command History" does what it says: the command line's history is kept
    // there between runs while it is checked, and the box's state too.
    explicit Form1(Winsock* winsock = nullptr, const ModelWrapper& wrap = {},
                   CommandHistory* history = nullptr);
    ~Form1() override;

    // The font the places and sizes are made for; the program sets it before creating the window.
    static QFont applicationFont();

    // Ends the program: nothing is delivered or handled afterwards, the connection ends.
    void end();
    // Connects to a quick-connect entry as Enter in the quick-connect box does (the program's
    // argument).
    void quickConnect(const QString& entry);
    bool ending() const { return ending_; }

    // The socket control, Winsock1: the real one, or the one given to the constructor, kept up
    // by "Always Stay Connected" and telling the log to file what goes in and out.
    Winsock& Winsock1() { return *winsock_; }
    // The log to file, run from the incoming box's menu.
    LogSwitch& logSwitch() { return *logSwitch_; }
    Handlers& handlers() { return *handlers_; }
    // How the command line's lines go out: its menu's Line Ending and backslash escapes, for this
    // run of the program.
    const SendFormat& commandFormat() const { return commandFormat_; }
    // The certificate question on screen, if any.
    CertificateDialog* certificateQuestion() const { return question_; }

    // The controls, from the top of the window down.
    QGroupBox* Frame2;
    HistoryBox* TxtQConnect;
    QPushButton* CmdQConnect;
    QGroupBox* Frame1;
    TranscriptBox* TxtData;
    QGroupBox* Frame3;
    HistoryBox* Combo1;
    QPushButton* Command1;
    QPushButton* CmdConnect;
    QPushButton* CmdDisconnect;
    QPushButton* CmdExit;
    QGroupBox* Frame4;
    QCheckBox* Check1;
    QCheckBox* Check2;
    QCheckBox* Check3;
    QLabel* Label1;
    QLabel* Label2;
    QLineEdit* TxtIP;
    QLineEdit* TxtPort;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void describe();
    void bind();
    void bindReadLimit();
    void bindEncryption();
    void bindMenuKey();
    void bindCommandMenu();
    void bindHistory();
    void historyFailed();
    void askAboutCertificate(const CertificateQuestion& question);
    void withdrawQuestion(quint64 id);
    template <typename F>
    void run(F&& handler) {
        if (!ending_) Dispatch(std::forward<F>(handler));
    }

    std::unique_ptr<Winsock> ownedWinsock_;
    std::unique_ptr<StayConnected> stay_;  // over the socket control
    SessionLog sessionLog_;
    std::unique_ptr<LoggedWinsock> logged_;  // over stay_: what the handlers use
    Winsock* winsock_;
    LogSwitch* logSwitch_ = nullptr;
    std::unique_ptr<Form1Model> model_;
    std::unique_ptr<WindowModel> wrapped_;
    std::unique_ptr<Handlers> handlers_;
    bool ending_ = false;
    SendFormat commandFormat_;
    CommandHistory* history_ = nullptr;
    bool historyFailedOnce_ = false;
    QPointer<CertificateDialog> question_;  // the certificate question on screen, if any
};

}  // namespace tolvik
