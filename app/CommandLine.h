#pragma once

#include <QString>
#include <QStringList>

namespace tolvik {

// What the program's arguments ask for: `tolvik [ENTRY]`, where ENTRY is anything the
// quick-connect box takes (host:port, tls://host:port, [::1]:port); --help; --version.
struct CommandLine {
    enum class Action {
        Run,     // open the window, and connect to `entry` when there is one
        Print,   // print `output` on standard output and end with status 0
        Refuse,  // print `output` (what was wrong, then the usage) on stderr, status 2
    };
    Action action = Action::Run;
    QString entry;
    QString output;
    int status = 0;

    // `arguments` as the program got them, its own name first. Needs no application object.
    static CommandLine parse(const QStringList& arguments);
};

}  // namespace tolvik
