#pragma once

#include "platform/command_runner.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>

namespace vantle::Osascript {

// The user default that names another AppleScript runner (a stand-in in tests).
inline constexpr char programPathKey[] = "osascriptPath";
inline constexpr char defaultProgramPath[] = "/usr/bin/osascript";

// The runner's path: the user default when set, else /usr/bin/osascript.
QString programPath();

// Whether the runner's path names an executable.
bool runnerExists();

// Runs one script ("-e" and its text) in "/" with our environment, under a
// time limit. Where no runner exists (Linux) the run fails.
QCoro::Task<CommandResult> run(QString script,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace vantle::Osascript
