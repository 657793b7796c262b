// Tolvik: reads its arguments, builds the window with its socket control, shows it, connects to
// the entry given, and runs the event loop.
#include <QApplication>
#include <QGuiApplication>
#include <QStandardPaths>
#include <cstdio>
#ifdef Q_OS_WIN
// windows.h first: shellapi.h needs what it declares.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on
#endif

#include "app/CommandLine.h"
#include "window/Form1.h"

namespace {

// The arguments as typed: on Windows from the wide command line, which the local code page of
// argv may not hold (an internationalised host name).
QStringList argumentsOf(int argc, char* argv[]) {
    QStringList arguments;
#ifdef Q_OS_WIN
    Q_UNUSED(argc);
    Q_UNUSED(argv);
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i) arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
#endif
    return arguments;
}

// A windowed program on Windows has no console of its own: what it prints goes to the console
// it was started from, when there is one (otherwise to whatever its streams were given).
void printTo(std::FILE* stream, const QString& text) {
#ifdef Q_OS_WIN
    if (!GetStdHandle(STD_OUTPUT_HANDLE) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

}  // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName(QStringLiteral("Tolvik"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.00"));
    // Help, the version and a wrong argument need no window, and so no display.
    const tolvik::CommandLine line = tolvik::CommandLine::parse(argumentsOf(argc, argv));
    if (line.action != tolvik::CommandLine::Action::Run) {
        printTo(line.action == tolvik::CommandLine::Action::Print ? stdout : stderr, line.output);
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
