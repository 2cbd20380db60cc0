#pragma once

#include "platform/command_result.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace vantle {

// One run of an external program on the calling thread, blocking until it
// ends or its limit passes (then it is killed), with the meaning of
// runCommand's arguments and result. The child is started without copying the
// caller's address space, so no thread of the program pays for the start.
CommandResult runChildProcess(const QString& executable, const QStringList& args,
                              const QString& cwd,
                              const std::optional<QMap<QString, QString>>& environment,
                              std::chrono::milliseconds timeout,
                              const std::optional<QByteArray>& input,
                              ChildSession session = ChildSession::ownGroup);

} // namespace vantle
