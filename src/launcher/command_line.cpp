#include "launcher/command_line.h"

#include "link/device_info.h"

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
        if (argument == "--port" || argument.startsWith("--port=")) {
            QString value;
            if (argument == "--port") {
                if (++i >= arguments.size()) {
                    line.action = Action::error;
                    line.error = QStringLiteral("--port needs a number");
                    return line;
                }
                value = arguments.at(i);
            } else {
                value = argument.mid(int(qstrlen("--port=")));
            }
            bool ok = false;
            const uint port = value.toUInt(&ok);
            if (!ok || port < 1 || port > 65535) {
                line.action = Action::error;
                line.error = QStringLiteral("invalid port '%1'").arg(value);
                return line;
            }
            line.port = quint16(port);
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
        "Usage: vantle-agent [--headless] [--port N]\n"
        "\n"
        "Lets a paired phone see and steer the coding agents running in this machine's terminals.\n"
        "\n"
        "Options:\n"
        "  --headless   run without the tray icon and windows (also when no display is available)\n"
        "  --port N     listen for phones on TCP port N instead of 7878\n"
        "  -h, --help   show this help and exit\n"
        "  -v, --version  show the version and exit\n");
}

QString CommandLine::versionText() {
    return QStringLiteral("vantle-agent %1 (build %2)\n")
        .arg(DeviceInfo::appVersion(), DeviceInfo::appBuild());
}

} // namespace vantle
