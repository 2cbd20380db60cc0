#pragma once

#include <QString>

namespace vantle {

// Whether terminal control left anything under `home` that switching it off
// removes: a managed block in a shell start-up file, or a hook entry of ours
// in Claude Code's settings. Reads files: not on the main thread.
bool hasTerminalControlLeftovers(const QString& home);

} // namespace vantle
