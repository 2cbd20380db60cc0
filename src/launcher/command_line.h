#pragma once

#include "app/pairing_control.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// What the command line asks for.
struct CommandLine {
    enum class Action { run, help, version, error, pairing, pairingHelp };
    Action action = Action::run;
    bool headless = false;
    // The local server's port; absent: the standard one.
    std::optional<quint16> port;
    // Action::error: what is wrong, and the help that says more.
    QString error;
    QString helpCommand;
    // Action::pairing: what to tell the running agent.
    PairingCommand pairing;

    static CommandLine parse(const QStringList& arguments);
    static QString usage();
    static QString pairingUsage();
    // The one line a wrong command line gets.
    QString errorLine() const;
    static QString versionText();
};

} // namespace vantle
