#include "discovery/agent_kind_names.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/cmux_agent_scan.h"

namespace vantle {

bool asksCmuxAgentScan(const AgentSession& session) {
    return !session.detectedAgentKind() && isCmuxSurfaceKind(session.kind().kind());
}

CmuxSurfaceAgentLookup cmuxAgentLookup(CmuxAgentScan& scan) {
    return [&scan](const QString& surface) -> std::optional<QString> {
        const auto agent = scan.agent(surface);
        return agent ? std::optional(agent->kindName) : std::nullopt;
    };
}

QCoro::Task<QString> currentAgentKindName(std::shared_ptr<const AgentSession> session,
                                          CmuxAgentScan& scan) {
    if (asksCmuxAgentScan(*session))
        co_await scan.refreshIfStale();
    co_return agentKindName(*session, cmuxAgentLookup(scan));
}

QString agentKindName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent) {
    if (session.detectedAgentKind())
        return *session.detectedAgentKind();
    const ProcessKind& kind = session.kind();
    if (isCmuxSurfaceKind(kind.kind()) && cmuxAgent)
        if (auto named = cmuxAgent(kind.surfaceID()))
            return *named;
    if (const AgentKindRow* row = agentKindRow(kind.kind()))
        return QString::fromLatin1(row->name);
    return QString::fromLatin1(unnamedAgentRow().name);
}

QString agentDisplayName(const QString& agentKindName) {
    if (const AgentKindRow* row = agentKindRow(agentKindFromRaw(agentKindName)))
        return QString::fromLatin1(row->displayName);
    return QStringLiteral("Your agent");
}

QString agentDisplayName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent) {
    return agentDisplayName(agentKindName(session, cmuxAgent));
}

} // namespace vantle
