#pragma once

#include "services/install_report.h"

#include <QString>
#include <QStringList>

#include <optional>

// Installs the hook script that Claude Code runs for its hook events, as
// ~/.vantle/bin/vantle-event with ".vantle-event.hash" beside it.
namespace vantle::HookScriptInstaller {

// The script as carried, with its generic first line.
QString carriedScript();

// The script as installed: the first line names `interpreter` by its
// absolute path, so the agent's PATH cannot choose another python3.
QString scriptText(const QString& interpreter);

// The first python3 among `candidates` that only root can change (the file,
// the file a link leads to, and their folders); nothing when none qualifies.
std::optional<QString> findInterpreter(const QStringList& candidates = {
                                           QStringLiteral("/usr/bin/python3"),
                                           QStringLiteral("/bin/python3"),
                                           QStringLiteral("/usr/local/bin/python3")});

// Writes the script into `binFolder` unless the installed one is current.
InstallReport installIfNeeded(const QString& binFolder, const std::optional<QString>& interpreter);
InstallReport installIfNeeded(); // ~/.vantle/bin, the system's python3

} // namespace vantle::HookScriptInstaller
