#pragma once

#include "platform/command_runner.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace vantle {

// Whether tmux itself would use `folder` for its sockets: a folder (not a
// link) of the user's that nobody else may enter or write. Anyone else's
// folder, made first at the place tmux looks, may hold servers of theirs.
bool tmuxFolderIsUsers(const QString& folder);
// Whether `socket` is a socket of the user's in such a folder.
bool tmuxSocketIsUsers(const QString& socket);

// The one way tmux is run: in "/", on the server at `socket` (empty: the
// default server, which tmux checks itself), told that its client reads
// UTF-8 whatever our locale (else it prints "_" for every byte past ASCII
// and for control characters), and without the TMUX and TMUX_PANE we
// inherited (which would point it at the server we were started in). A
// socket that is not the user's is checked right before each run, and gives
// a failed result with no run: one replaced since it was listed is never
// written to.
QCoro::Task<CommandResult> runTmux(QString path, QString socket, QStringList args,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The arguments and environment of such a run (for a test to see).
QStringList tmuxArguments(const QString& socket, QStringList args);
QMap<QString, QString> tmuxEnvironment();

} // namespace vantle
