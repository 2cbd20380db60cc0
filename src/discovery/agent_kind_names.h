#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

class AgentSession;
class CmuxAgentScan;

// The agent kind that a cmux surface runs, as the cmux agent scan reports it;
// absent when no process carries that surface.
using CmuxSurfaceAgentLookup = std::function<std::optional<QString>(const QString& surfaceID)>;

// The session's agent kind name ("claudeCode", "codex", ...): the detected one,
// else what its kind says; sessions that cannot be told apart count as Claude Code.
QString agentKindName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent = {});

// The lookup that answers from the scan as it stands.
CmuxSurfaceAgentLookup cmuxAgentLookup(CmuxAgentScan& scan);
// A session's agent kind name, for a cmux session looked up in the scan after
// it was brought up to date (off the main thread, awaited) when it was older
// than its time to live. The scan must outlive the task.
QCoro::Task<QString> currentAgentKindName(std::shared_ptr<const AgentSession> session,
                                          CmuxAgentScan& scan);
// Whether the session's agent kind name depends on the cmux agent scan.
bool asksCmuxAgentScan(const AgentSession& session);

// The name people see for an agent kind name; "Your agent" for unknown ones.
QString agentDisplayName(const QString& agentKindName);
QString agentDisplayName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent = {});

} // namespace vantle
