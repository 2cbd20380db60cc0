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
    QString path;        // absolute; empty when none can be used
    QStringList refused; // each candidate passed over, "<path> (<reason>)"
    // One line for the user when `path` is empty.
    QString problem() const;
};

// Who may own a candidate, the files it leads to and their folders.
enum class Owners { rootOnly, rootOrUser };

// Why `candidate` cannot stand on the script's first line; empty when it can.
// It must be a real interpreter, not a script (a version manager's shim runs
// a shell on every event); it, the file a link leads to and the folders
// holding them must belong to `owners`, with no group or other write access.
QString whyRefused(const QString& candidate, Owners owners);

// The system's own python3 (root's alone), the fastest safe choice.
QStringList systemCandidates();
Interpreter systemInterpreter(const QStringList& candidates = systemCandidates());

// The first acceptable python3 on `searchPath` (folders joined by ':';
// relative ones are skipped); refused ones are passed over and named.
Interpreter findInterpreter(const QString& searchPath);

// The interpreter the installed script's first line names; nothing when
// there is no installed script or its first line names none.
std::optional<QString> installedInterpreter(const QString& binFolder);
// The same read off a script's text.
std::optional<QString> interpreterOf(const QByteArray& script);

// Writes the script into `binFolder` unless the installed one is current.
InstallReport installIfNeeded(const QString& binFolder, const std::optional<QString>& interpreter);

} // namespace vantle::HookScriptInstaller
