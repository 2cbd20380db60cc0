#pragma once

#include "services/install_report.h"

#include <QList>
#include <QString>

// The agents' command files that explain how to bring a running session under
// ptw. Every function takes the home folder so tests can point it at a
// temporary one.
namespace vantle::ShellIntegration {

// Writes each agent's command file where that agent is installed (its folder
// exists), replacing only files of ours (missing, or a text some
// version of ours wrote).
InstallReport installSlashCommands(const QString& home);

struct CommandFile {
    QString requiredFolder; // relative to home; when set, the file is written only if it exists
    QString path;           // relative to home
    QString text;
};
// The command files, in the order they are written.
QList<CommandFile> commandFiles();

} // namespace vantle::ShellIntegration
