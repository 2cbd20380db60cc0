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

// The python3 that the script's first line names, or why there is none.
struct Interpreter {
    QString path;    // absolute; empty when none can be used
    QString problem; // one line for the user when `path` is empty
};

// The first python3 on `searchPath` (folders joined by ':'; relative ones are
// skipped), as the user's shell would run it. It is taken when it, the file a
// link leads to and the folders holding them belong to root or to this user
// and nobody else may change them; otherwise `problem` says why not.
Interpreter findInterpreter(const QString& searchPath);

// Writes the script into `binFolder` unless the installed one is current.
InstallReport installIfNeeded(const QString& binFolder, const std::optional<QString>& interpreter);

} // namespace vantle::HookScriptInstaller
