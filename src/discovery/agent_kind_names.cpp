#include "discovery/agent_kind_names.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/cmux_agent_scan.h"

#include <array>

namespace vantle {

bool asksCmuxAgentScan(const AgentSession& session) {
    return !session.detectedAgentKind() && agentKindOf(session.kind()) == AgentKind::cmux;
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
    switch (const AgentKind agent = agentKindOf(kind)) {
    case AgentKind::cmux:
        if (cmuxAgent)
            if (auto named = cmuxAgent(kind.surfaceID()))
                return *named;
        break;
    case AgentKind::openCode:
    case AgentKind::codex:
    case AgentKind::aider:
    case AgentKind::geminiCLI:
    case AgentKind::pi:
    case AgentKind::hermes:
    case AgentKind::openClaw: return rawValue(agent);
    case AgentKind::claudeCode:
    case AgentKind::unknown: break;
    }
    return rawValue(AgentKind::claudeCode);
}

QString agentDisplayName(const QString& agentKindName) {
    static const std::array<std::pair<AgentKind, const char*>, 8> names{{
        {AgentKind::claudeCode, "Claude Code"},
        {AgentKind::codex, "Codex"},
        {AgentKind::openCode, "OpenCode"},
        {AgentKind::aider, "Aider"},
        {AgentKind::geminiCLI, "Gemini"},
        {AgentKind::pi, "Pi"},
        {AgentKind::hermes, "Hermes"},
        {AgentKind::openClaw, "OpenClaw"},
    }};
    const AgentKind kind = agentKindFromRaw(agentKindName);
    for (const auto& [named, display] : names)
        if (kind == named)
            return QString::fromLatin1(display);
    return QStringLiteral("Your agent");
}

QString agentDisplayName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent) {
    return agentDisplayName(agentKindName(session, cmuxAgent));
}

} // namespace vantle
