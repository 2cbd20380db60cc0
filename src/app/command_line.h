#pragma once

#include <QString>
#include <QStringList>

namespace vantle {

// What the command line asks for.
struct CommandLine {
    enum class Action { run, help, version, error };
    Action action = Action::run;
    bool headless = false;
    QString error;

    static CommandLine parse(const QStringList& arguments);
    static QString usage();
    static QString versionText();
};

} // namespace vantle
