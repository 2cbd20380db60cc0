#pragma once

#include "platform/command_result.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vantle {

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
