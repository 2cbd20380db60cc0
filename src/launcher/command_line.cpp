#include "launcher/command_line.h"

#include "app/agent_view.h"

namespace vantle {

CommandLine CommandLine::parse(const QStringList& arguments) {
    CommandLine line;
    line.helpCommand = QStringLiteral("vantle-agent --help");
    // A command for the running agent: everything after it is its own.
    if (arguments.size() > 1 && arguments.at(1) == QLatin1String("pairing")) {
        const QStringList words = arguments.mid(2);
        if (words.contains(QLatin1String("--help")) || words.contains(QLatin1String("-h"))) {
            line.action = Action::pairingHelp;
            return line;
        }
        auto parsed = PairingCommand::parse(words);
        if (auto* error = std::get_if<QString>(&parsed)) {
            line.action = Action::error;
            line.error = *error;
            line.helpCommand = QStringLiteral("vantle-agent pairing --help");
        } else {
            line.action = Action::pairing;
            line.pairing = std::get<PairingCommand>(parsed);
        }
        return line;
    }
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
                    line.error = QStringLiteral("--port needs a number from 1 to 65535");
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
                line.error = QStringLiteral("invalid port '%1': a port is a number from 1 to 65535")
                                 .arg(value);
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
               "       vantle-agent pairing status | approve TAG | deny TAG | revoke\n"
               "\n"
               "Lets a paired phone see and steer the coding agents running in this machine's "
               "terminals.\n"
               "\n"
               "Options:\n"
               "  --headless   run without the tray icon and windows (also when no display is "
               "available)\n"
               "  --port N     listen for phones on TCP port N (1-65535) instead of 7878\n"
               "  -h, --help   show this help and exit\n"
               "  -v, --version  show the version and exit\n"
               "\n"
               "Commands for the agent running for this user:\n") +
           PairingCommand::usage() +
           QStringLiteral("\n"
                          "Exit status: 0 stopped or done; 1 another agent runs for this user, or "
                          "a folder it needs\n"
                          "(HOME among them) is not a folder of yours alone (for pairing: not "
                          "done); 2 a wrong option or\n"
                          "command; 3 no running agent answered the pairing command (HOME unset "
                          "or no folder included).\n");
}

QString CommandLine::pairingUsage() {
    return QStringLiteral("Usage: vantle-agent pairing status | approve TAG | deny TAG | revoke\n"
                          "\n"
                          "Tells the agent running for this user what to do about pairing.\n"
                          "\n") +
           PairingCommand::usage() +
           QStringLiteral("\n"
                          "Exit status: 0 done; 1 the agent could not do it; 2 a wrong command; "
                          "3 no running agent answered.\n");
}

QString CommandLine::errorLine() const {
    return QStringLiteral("vantle-agent: %1; try '%2'\n").arg(error, helpCommand);
}

QString CommandLine::versionText() {
    return QStringLiteral("vantle-agent %1 (build %2)\n").arg(agentVersion(), agentBuild());
}

} // namespace vantle
