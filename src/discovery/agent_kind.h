#pragma once

#include "discovery/session_types.h"

#include <QString>

namespace vantle {

// The agent kinds that code branches on. Their raw values are the kind names
// the phone protocol and the stored files carry ("claudeCode", "geminiCLI", ...);
// "cmux" stands for a session that a cmux surface hosts.
enum class AgentKind {
    claudeCode,
    openCode,
    codex,
    aider,
    geminiCLI,
    pi,
    hermes,
    openClaw,
    cmux,
    unknown
};

QString rawValue(AgentKind kind);
// Exact names only: a name in another letter case, or one of no agent, is unknown.
AgentKind agentKindFromRaw(const QString& raw);
// The agent a process kind names; tmux, shell and terminal sessions are unknown.
AgentKind agentKindOf(const ProcessKind& kind);

} // namespace vantle
