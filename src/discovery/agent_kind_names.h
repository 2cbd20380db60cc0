#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace vantle {

class AgentSession;

// The agent kind that a cmux surface runs, as the cmux agent scan reports it;
// absent when no process carries that surface.
using CmuxSurfaceAgentLookup = std::function<std::optional<QString>(const QString& surfaceID)>;

// The session's agent kind name ("claudeCode", "codex", ...): the detected one,
// else what its kind says; sessions that cannot be told apart count as Claude Code.
QString agentKindName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent = {});

// The name people see for an agent kind name; "Your agent" for unknown ones.
QString agentDisplayName(const QString& agentKindName);
QString agentDisplayName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent = {});

} // namespace vantle
