/*
 * Turns the program's arguments into a CommandLine: Run with at most one entry, Print for help or
 * the version, or Refuse with status 2, the parser's reason and the usage. One QCommandLineParser
 * gets the description, the positional entry, help, version and Qt's own options, which are hidden
 * so that they parse without error. The usage is rewritten to name the program rather than the
 * path it was started by.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace tolvik {

namespace {

const QString kVersionLine = QStringLiteral("Tolvik 1.00\n");

// Qt's own options, which the application object takes out of the arguments later: accepted
// here and left out of the usage.
void acceptQtOptions(QCommandLineParser& parser) {
    // These options take a value, so that `-style fusion` consumes its argument instead of leaving
    // it as a stray entry.
    for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "style",
                             "stylesheet", "session", "qwindowgeometry", "qwindowicon",
                             "qwindowtitle", "display", "geometry", "title", "name"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These are flags with no value.
    for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The usage, with the program's name rather than the path it was started by (Qt's choice, or a
// stand-in when there is no application object yet).
QString usage(const QCommandLineParser& parser) {
    const QString started = QCoreApplication::instance() && !QCoreApplication::arguments().isEmpty()
                                ? QCoreApplication::arguments().constFirst()
                                : QStringLiteral("<executable_name>");
    QString text = parser.helpText();
    const QString line = QStringLiteral("Usage: ");
    // The name is replaced only when the text starts with exactly "Usage: " and that path: "Usage:
    // /opt/x/tolvik [options]" becomes "Usage: tolvik [options]"; any other text is returned
    // unchanged.
    if (text.startsWith(line + started))
        text.replace(line.size(), started.size(), QStringLiteral("tolvik"));
    return text;
}

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(
        QStringLiteral("Talk by hand to line-oriented TCP servers (SMTP, FTP, POP3, Redis, HTTP, "
                       "device consoles)."));
    parser.addPositionalArgument(
        QStringLiteral("entry"),
        QStringLiteral("Connect at once, as the quick-connect box does: host:port, "
                       "tls://host:port or [IPv6 address]:port."),
        QStringLiteral("[entry]"));
}

}  // namespace

CommandLine CommandLine::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    // Without this, -platform would be read as the bundled letters -p -l -a and so on, and
    // refused.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);  // -platform x
    describe(parser);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and end."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and end."));
    parser.addOption(help);
    parser.addOption(version);
    acceptQtOptions(parser);
    CommandLine line;
    // Fills `line` in place and returns a copy of it, so each refusal leaves through a single
    // return.
    const auto refuse = [&](const QString& why) {
        line.action = Action::Refuse;
        line.status = 2;
        line.output = QStringLiteral("tolvik: ") + why + u'\n' + usage(parser);
        return line;
    };
    if (!parser.parse(arguments)) return refuse(parser.errorText());
    // Help is checked before the version, so when both are given, help wins.
    if (parser.isSet(help)) {
        line.action = Action::Print;
        line.output = usage(parser);
        return line;
    }
    if (parser.isSet(version)) {
        line.action = Action::Print;
        line.output = kVersionLine;
        return line;
    }
    const QStringList entries = parser.positionalArguments();
    // For example, "tolvik a:1 b:2" is refused with "one entry at most, not 2".
    if (entries.size() > 1)
        return refuse(QStringLiteral("one entry at most, not %1").arg(entries.size()));
    // With no entry, value(0) gives a null QString, which main takes as nothing to connect to.
    line.entry = entries.value(0);
    return line;
}

}  // namespace tolvik
