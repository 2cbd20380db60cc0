#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vantle {

// What running an external program gave. `ok` only when it started and exited
// with status 0 in time; callers treat anything else as an empty answer.
struct CommandResult {
    bool ok = false;
    QString output;    // standard output as UTF-8 (empty when not valid UTF-8)
    int exitCode = -1; // the exit status, -1 when it did not exit normally
    QString errorText; // standard error, or why it could not run
    bool timedOut = false;
};

// Where a child runs. Always in a new session without a controlling terminal,
// so it can neither take this program's terminal nor be stopped by it.
// `ownGroup`: its process group is killed when it overruns its limit or the
// program stops. `ownSession`: under a keeper, so every process it started,
// daemons that left the session included, is killed when it ends, overruns
// its limit or the program stops.
enum class ChildSession { ownGroup, ownSession };

// Runs `executable` with `args` (no shell) in `cwd` ("/" when empty). A given
// environment replaces the child's whole environment; absent inherits ours.
// Both output streams are read while the child runs. Every call has a time
// limit: a child still running then is killed and the call fails. Standard
// input is empty, or `input` when given (so text never has to be an argument).
QCoro::Task<CommandResult>
runCommand(QString executable, QStringList args, QString cwd = {},
           std::optional<QMap<QString, QString>> environment = std::nullopt,
           std::chrono::milliseconds timeout = std::chrono::seconds(5),
           std::optional<QByteArray> input = std::nullopt,
           ChildSession session = ChildSession::ownGroup);

// Ends every child running now, with all it started, and its run fails at
// once: when the program stops, the reads and scans under way need not finish
// (the terminal's Ctrl-C reaches none of them). A child started afterwards,
// such as a cleanup the stop itself runs, keeps its own time limit.
void endRunningChildren();
// How many runs endRunningChildren() has ended so far: what a caller read
// meanwhile may be short for that reason alone.
quint64 childRunsEnded();

} // namespace vantle
