// Tolvik: builds the window with its socket control, shows it and runs the event loop.
#include <QApplication>
#include <QGuiApplication>
#include <cstdio>

#include "window/Form1.h"

int main(int argc, char* argv[]) {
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
    QApplication::setApplicationName(QStringLiteral("Tolvik"));
    QApplication::setApplicationVersion(QStringLiteral("1.00"));
    QApplication::setFont(tolvik::Form1::applicationFont());
    tolvik::Form1 form;
    form.show();
    return app.exec();
}
