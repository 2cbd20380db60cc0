#pragma once

#include "app/pairing_control.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// What the command line asks for.
struct CommandLine {
    enum class Action { run, help, version, error, pairing };
    Action action = Action::run;
    bool headless = false;
    // The local server's port; absent: the standard one.
    std::optional<quint16> port;
    QString error;
    // Action::pairing: what to tell the running agent.
    PairingCommand pairing;

    static CommandLine parse(const QStringList& arguments);
    static QString usage();
    static QString versionText();
};

} // namespace vantle
