#include "discovery/agent_kind.h"

#include <array>

namespace vantle {

namespace {

constexpr std::array<std::pair<AgentKind, const char*>, 10> kKinds{{
    {AgentKind::claudeCode, "claudeCode"},
    {AgentKind::openCode, "openCode"},
    {AgentKind::codex, "codex"},
    {AgentKind::aider, "aider"},
    {AgentKind::geminiCLI, "geminiCLI"},
    {AgentKind::pi, "pi"},
    {AgentKind::hermes, "hermes"},
    {AgentKind::openClaw, "openClaw"},
    {AgentKind::cmux, "cmux"},
    {AgentKind::unknown, "unknown"},
}};

} // namespace

QString rawValue(AgentKind kind) {
    for (const auto& [value, raw] : kKinds)
        if (value == kind)
            return QString::fromLatin1(raw);
    return QStringLiteral("unknown");
}

AgentKind agentKindFromRaw(const QString& raw) {
    for (const auto& [value, name] : kKinds)
        if (raw == QLatin1String(name))
            return value;
    return AgentKind::unknown;
}

AgentKind agentKindOf(const ProcessKind& kind) {
    using Case = ProcessKind::Case;
    switch (kind.kind()) {
    case Case::claudeCode: return AgentKind::claudeCode;
    case Case::openCode: return AgentKind::openCode;
    case Case::codex: return AgentKind::codex;
    case Case::aider: return AgentKind::aider;
    case Case::geminiCLI: return AgentKind::geminiCLI;
    case Case::pi: return AgentKind::pi;
    case Case::hermes: return AgentKind::hermes;
    case Case::openClaw: return AgentKind::openClaw;
    case Case::cmux: return AgentKind::cmux;
    case Case::tmux:
    case Case::shell:
    case Case::terminal:
    case Case::unknown: break;
    }
    return AgentKind::unknown;
}

} // namespace vantle
