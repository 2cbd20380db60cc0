#pragma once

#include "discovery/session_types.h"

#include <QString>

#include <array>
#include <optional>

namespace vantle {

// What code outside a host's own folder asks of a session's host, without
// naming it. One row per case of TerminalHost; the host's code is in its
// folder under src/terminals and its row of the terminals' table.
struct HostTraits {
    TerminalHost::Case host;
    // The host hands us its terminal's bytes as they are written: the
    // session's own headless screen is the screen read, and a PTY session
    // made before the host was known reads from elsewhere and is made again.
    bool mirrorsScreen;
    // The program, by its command name, that wraps the agent's own process in
    // whatever terminal that runs in: the scans know a wrapped agent by it,
    // and its session stands for the cmux surface it was started in. Null
    // where the host wraps nothing.
    const char* wrapperCommand;
    // It takes keys and text from us; a bare tty takes nothing.
    bool takesInput;
    // The screen of a session in one of its surfaces is read in polls that
    // can miss a turn's output: the session runs while its transcript was
    // written within this many milliseconds (outside a settled turn). 0: no.
    int transcriptRunsWithinMs;
    // A prompt read on one of its surfaces is dropped only once this many
    // reads in a row miss it (a read can miss a prompt shown). 0: at once.
    int promptDropReads;
};

inline constexpr std::array<HostTraits, 5> kHostTraits{{
    {.host = TerminalHost::Case::ptw,
     .mirrorsScreen = true,
     .wrapperCommand = "ptw",
     .takesInput = true,
     .transcriptRunsWithinMs = 0,
     .promptDropReads = 0},
    {.host = TerminalHost::Case::cmux,
     .mirrorsScreen = false,
     .wrapperCommand = nullptr,
     .takesInput = true,
     .transcriptRunsWithinMs = 4000,
     .promptDropReads = 3},
    {.host = TerminalHost::Case::tmuxPane,
     .mirrorsScreen = false,
     .wrapperCommand = nullptr,
     .takesInput = true,
     .transcriptRunsWithinMs = 0,
     .promptDropReads = 0},
    {.host = TerminalHost::Case::appTerminal,
     .mirrorsScreen = false,
     .wrapperCommand = nullptr,
     .takesInput = true,
     .transcriptRunsWithinMs = 0,
     .promptDropReads = 0},
    {.host = TerminalHost::Case::ttyOnly,
     .mirrorsScreen = false,
     .wrapperCommand = nullptr,
     .takesInput = false,
     .transcriptRunsWithinMs = 0,
     .promptDropReads = 0},
}};

namespace HostTraitRows {
consteval bool everyCaseHasOneRow() {
    for (int c = 0; c <= int(TerminalHost::Case::ttyOnly); ++c) {
        int rows = 0;
        for (const HostTraits& row : kHostTraits)
            rows += int(row.host) == c;
        if (rows != 1)
            return false;
    }
    return true;
}
} // namespace HostTraitRows
static_assert(HostTraitRows::everyCaseHasOneRow(),
              "each case of TerminalHost needs its row in kHostTraits");

constexpr const HostTraits& hostTraits(TerminalHost::Case host) {
    for (const HostTraits& row : kHostTraits)
        if (row.host == host)
            return row;
    return kHostTraits.back(); // unreachable: every case has its row
}

// A session without a host is asked as none of these.
inline bool mirrorsScreen(const std::optional<TerminalHost>& host) {
    return host && hostTraits(host->kind()).mirrorsScreen;
}
inline bool wrapsAgent(const std::optional<TerminalHost>& host) {
    return host && hostTraits(host->kind()).wrapperCommand;
}
// Whether a process of this command name is a host's wrapper of an agent.
inline bool isAgentWrapper(const QString& commandName) {
    for (const HostTraits& row : kHostTraits)
        if (row.wrapperCommand && commandName == QLatin1String(row.wrapperCommand))
            return true;
    return false;
}

} // namespace vantle
