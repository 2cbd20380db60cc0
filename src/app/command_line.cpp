#include "app/command_line.h"

namespace vantle {

CommandLine CommandLine::parse(const QStringList& arguments) {
    CommandLine line;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == "--help" || argument == "-h") {
            line.action = Action::help;
            return line;
        }
        if (argument == "--version" || argument == "-v") {
            line.action = Action::version;
            return line;
        }
        if (argument == "--headless") {
            line.headless = true;
            continue;
        }
        line.action = Action::error;
        line.error = QStringLiteral("unknown option '%1'").arg(argument);
        return line;
    }
    return line;
}

QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: vantle-agent [--headless]\n"
        "\n"
        "Lets a paired phone see and steer the coding agents running in this machine's terminals.\n"
        "\n"
        "Options:\n"
        "  --headless   run without the tray icon and windows (also when no display is available)\n"
        "  -h, --help   show this help and exit\n"
        "  -v, --version  show the version and exit\n");
}

QString CommandLine::versionText() {
    return QStringLiteral("vantle-agent %1 (build %2)\n").arg(VANTLE_VERSION, VANTLE_BUILD);
}

} // namespace vantle
