#pragma once

#include "discovery/agent_kind_table.h"
#include "discovery/session_types.h"

#include <QString>

#include <span>

namespace vantle {

// A word searched for inside a process's argument text, and the agent kind
// name it suggests.
struct AgentHintWord {
    const char* word;
    const char* name;
    int rank = 0; // its place among the rows' words (their hintRank)
};
// Words hinted by name only, of programs that are no agent kind.
inline constexpr AgentHintWord kHintOnlyWords[] = {
    // A model router: its runs are hinted after OpenCode and before OpenClaw.
    {.word = "openrouter", .name = "openRouter", .rank = 2},
};
// Every row's word that may be searched for inside text and the hint-only
// words, in hint order.
std::span<const AgentHintWord> agentHintWords();

// The rows the shell block wraps under ptw, in the block's order.
std::span<const AgentKindRow* const> ptwWrappedAgents();
// The rows the cmux surface scan names, in the order it tests them.
std::span<const AgentKindRow* const> cmuxNamedAgents();

// The process kind of an agent process: its model (read from `commandLine`,
// else the row's default) and its workspace, as the row says it carries them.
ProcessKind agentProcessKind(const AgentKindRow& row, const QString& workspace,
                             const QString& commandLine);

// The agent a process kind names; tmux, shell and terminal sessions are unknown.
AgentKind agentKindOf(const ProcessKind& kind);

} // namespace vantle
