#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

// What the command line asks for.
struct CommandLine {
    enum class Action { run, help, version, error };
    Action action = Action::run;
    bool headless = false;
    // The local server's port; absent: the standard one.
    std::optional<quint16> port;
    QString error;

    static CommandLine parse(const QStringList& arguments);
    static QString usage();
    static QString versionText();
};

} // namespace vantle
