#pragma once

#include <QString>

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

} // namespace vantle
