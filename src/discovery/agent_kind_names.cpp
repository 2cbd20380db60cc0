#include "discovery/agent_kind_names.h"

#include "discovery/agent_session.h"

#include <array>

namespace vantle {

QString agentKindName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent) {
    if (session.detectedAgentKind())
        return *session.detectedAgentKind();
    const ProcessKind& kind = session.kind();
    using Case = ProcessKind::Case;
    switch (kind.kind()) {
    case Case::cmux:
        if (cmuxAgent)
            if (auto agent = cmuxAgent(kind.surfaceID()))
                return *agent;
        return QStringLiteral("claudeCode");
    case Case::openCode:
    case Case::codex:
    case Case::aider:
    case Case::geminiCLI:
    case Case::pi:
    case Case::hermes:
    case Case::openClaw: return kind.rawValue();
    case Case::claudeCode:
    case Case::tmux:
    case Case::shell:
    case Case::terminal:
    case Case::unknown: break;
    }
    return QStringLiteral("claudeCode");
}

QString agentDisplayName(const QString& agentKindName) {
    static const std::array<std::pair<const char*, const char*>, 8> names{{
        {"claudeCode", "Claude Code"},
        {"codex", "Codex"},
        {"openCode", "OpenCode"},
        {"aider", "Aider"},
        {"geminiCLI", "Gemini"},
        {"pi", "Pi"},
        {"hermes", "Hermes"},
        {"openClaw", "OpenClaw"},
    }};
    for (const auto& [kind, display] : names)
        if (agentKindName == QLatin1String(kind))
            return QString::fromLatin1(display);
    return QStringLiteral("Your agent");
}

QString agentDisplayName(const AgentSession& session, const CmuxSurfaceAgentLookup& cmuxAgent) {
    return agentDisplayName(agentKindName(session, cmuxAgent));
}

} // namespace vantle
