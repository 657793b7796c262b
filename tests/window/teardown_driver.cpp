// Starts the program as main() does, then ends it in the middle of something, from inside:
//   teardown_driver SCENARIO PORT
// SCENARIO is attempt, flood, error or connected, then -exit (the Exit button) or -close (the
// window's close). The test runs it as a process and checks its exit status and its stderr.
#include <QApplication>
#include <QTimer>
#include <functional>

#include "connection/Titles.h"
#include "window/Form1.h"

using namespace tolvik;

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setFont(Form1::applicationFont());
    Form1 form;
    form.show();
    const QStringList args = app.arguments();
    const QString scenario = args.value(1);
    form.TxtIP->setText("127.0.0.1");
    form.TxtPort->setText(args.value(2));

    std::function<bool()> ready = [] { return true; };
    if (scenario.startsWith("flood")) ready = [&] { return form.TxtData->model().length() > 0; };
    if (scenario.startsWith("error"))
        ready = [&] { return form.windowTitle() == Titles::ConnectionError; };
    if (scenario.startsWith("connected"))
        ready = [&] { return form.windowTitle() == Titles::Connected; };

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!ready()) return;
        poll.stop();
        if (scenario.endsWith("-exit"))
            form.CmdExit->click();
        else
            form.close();
    });
    QTimer::singleShot(0, [&] {
        form.CmdConnect->click();
        poll.start(5);
    });
    return app.exec();
}
