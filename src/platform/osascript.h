#pragma once

#include "platform/command_runner.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace vantle::Osascript {

// Whether `program` (the AppleScript runner) names an executable.
bool runnerExists(const QString& program);

// Runs one script ("-e" and its text) with `program` in "/" with our
// environment, under a time limit. Where no runner exists (Linux) the run fails.
QCoro::Task<CommandResult> run(QString program, QString script,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace vantle::Osascript
