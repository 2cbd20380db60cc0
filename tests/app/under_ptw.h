#pragma once

// A program run under the real ptw in a terminal of the test's own.

#include "support/pty_harness.h"

#include <QString>

#include <string>
#include <string_view>
#include <vector>

namespace vantle::test {

// Runs `program` with `args` under ptw in `folder`; true once `ready` shows.
inline bool runUnderPtw(PtyHarness& terminal, const QString& program, const QString& folder,
                        std::string_view ready, std::vector<std::string> args = {}) {
    PtySpawnOptions spawn;
    spawn.program = PTW_PATH;
    spawn.args = {program.toStdString()};
    spawn.args.insert(spawn.args.end(), args.begin(), args.end());
    spawn.cwd = folder.toStdString();
    return terminal.spawn(spawn) && terminal.waitForText(ready);
}

} // namespace vantle::test
