// Tolvik: reads its arguments, builds the window with its socket control, shows it, connects to
// the entry given, and runs the event loop.
#include <QApplication>
#include <QGuiApplication>
#include <QStandardPaths>
#include <cstdio>

#include "app/CommandLine.h"
#include "window/Form1.h"

namespace {

QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("Tolvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.00"));
    // Help, the version and a wrong argument need no window, and so no display.
    const tolvik::CommandLine line = tolvik::CommandLine::parse(argumentsOf(argc, argv));
    if (line.action != tolvik::CommandLine::Action::Run) {
        std::FILE* to = line.action == tolvik::CommandLine::Action::Print ? stdout : stderr;
        std::fputs(line.output.toLocal8Bit().constData(), to);
        return line.status;
    }
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a display Qt would abort with a long message; say it in one line instead.
    const bool platformChosen = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    if (!platformChosen && !qEnvironmentVariableIsSet("DISPLAY") &&
        !qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        std::fputs("tolvik: no display to open the window on (DISPLAY is not set)\n", stderr);
        return 1;
    }
#endif
    QApplication app(argc, argv);
    QApplication::setFont(tolvik::Form1::applicationFont());
    tolvik::CommandHistory history(
        QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    tolvik::Form1 form(nullptr, {}, &history);
    form.show();
    if (!line.entry.isNull()) form.quickConnect(line.entry);
    return app.exec();
}
