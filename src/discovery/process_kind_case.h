#pragma once

namespace vantle {

// The cases of what runs in a session (ProcessKind::Case). Apart from the
// session's type so that the table of agent kinds, which ProcessKind reads
// its payloads by, can name its agents' cases.
enum class ProcessKindCase {
    claudeCode,
    openCode,
    codex,
    aider,
    geminiCLI,
    pi,
    hermes,
    openClaw,
    tmux,
    cmux,
    shell,
    terminal,
    unknown
};

} // namespace vantle
