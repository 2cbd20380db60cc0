#pragma once

#include "discovery/session_types.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace vantle {

class ProcessSnapshot;
class ProcessTable;

// Process facts program-wide. None of them reports an error: what cannot be
// read comes back empty or absent.

// The argument vector joined as one text, each argument followed by a blank.
// The environment is not part of it: other processes' environments are read
// only for named variables.
QString processArguments(qint32 pid);
QString processCwd(qint32 pid);
// Absent for pids below 1, unreadable processes and times not after 1970.
std::optional<QDateTime> processStartDate(qint32 pid);

// The discovery sources' shared facts and the agent process scan.
namespace ProcessScanner {

// The kernel list holds this many processes at most; the rest is not seen.
inline constexpr qsizetype kMaxProcesses = 8192;

// The environment variables of other processes that discovery reads.
inline const QStringList& readEnvironmentVariables() {
    static const QStringList names{QStringLiteral("CMUX_SURFACE_ID")};
    return names;
}

struct ArgvAndEnvironment {
    QStringList argv;
    // Only the variables of readEnvironmentVariables() that the process has.
    QMap<QString, QString> environment;
};

QString processArguments(qint32 pid); // empty at once for pids below 1
ArgvAndEnvironment argvAndEnvironment(qint32 pid);
qint32 processGroup(qint32 pid); // -1 when unreadable
QString commandName(qint32 pid);
// "/dev/pts/N" of the process's controlling pseudo-terminal; empty without one.
QString ttyName(qint32 pid);
// The agent kind name that the process's command name and arguments suggest.
std::optional<QString> agentHint(qint32 pid);
// The same over `table`.
std::optional<QString> agentHint(const ProcessTable& table, qint32 pid);
// A folder title ("~/src", "…/api", "/tmp/x") made into an absolute path.
QString expandPath(const QString& title);
// The tmux executable every tmux command runs.
const QString& tmuxPath();

// One agent process that passed every filter, during one scan.
struct Candidate {
    qint32 pid = 0;
    qint32 pgid = -1;
    ProcessKind kind;
    QString cwd;
    QString tty;
    QString argjoined;
    std::optional<QString> cmuxSurface;
};

// Every agent on a pseudo-terminal, one per terminal, read off the main
// thread in a pass of its own. Also cleans up stale wrapper manifests.
QCoro::Task<QList<ProcessInfo>> scanAgentProcesses();
// The same within a pass, kept alive while the scan runs.
QCoro::Task<QList<ProcessInfo>> scanAgentProcesses(std::shared_ptr<const ProcessSnapshot> pass);
// The same scan on the calling thread, within the given pass.
QList<ProcessInfo> scanAgentProcessesNow(const ProcessSnapshot& pass);
// A process's arguments, blank-separated, as the last scan read them for
// its current run (checked by every scan); absent when no scan read them.
std::optional<QString> scannedArguments(qint32 pid);

// The agent hint of the process or of its nearest descendant that has one.
std::optional<QString> agentHintInDescendants(qint32 pid);
// The same for every pane at once, over one reading of `table`: the agent
// hint by pane key, for the panes that run an agent. Reads /proc: call off
// the main thread.
QHash<QString, QString> agentHintsInPanes(const QList<ProcessInfo>& panes,
                                          const ProcessTable& table);

} // namespace ProcessScanner

} // namespace vantle
