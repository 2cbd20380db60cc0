#include "discovery/session_types.h"

#include "discovery/agent_kind_table.h"

#include <array>

namespace vantle {

namespace {

constexpr std::array<std::pair<SessionState, const char*>, 8> kStates{{
    {SessionState::running, "running"},
    {SessionState::thinking, "thinking"},
    {SessionState::editing, "editing"},
    {SessionState::waitingForInput, "waitingForInput"},
    {SessionState::idle, "idle"},
    {SessionState::exited, "exited"},
    {SessionState::paused, "paused"},
    {SessionState::failed, "failed"},
}};

} // namespace

QString rawValue(SessionState state) {
    for (const auto& [value, raw] : kStates)
        if (value == state)
            return QString::fromLatin1(raw);
    return {};
}

std::optional<SessionState> sessionStateFromRaw(const QString& raw) {
    for (const auto& [value, name] : kStates)
        if (raw == QLatin1String(name))
            return value;
    return std::nullopt;
}

bool isWorkState(SessionState state) {
    return state == SessionState::running || state == SessionState::thinking ||
           state == SessionState::editing || state == SessionState::waitingForInput;
}

QString ProcessKind::rawValue() const {
    return vantle::rawValue(case_);
}

ProcessKind ProcessKind::agent(Case agentCase, QString model, QString workspace) {
    const AgentKindRow* row = agentKindRow(agentCase);
    if (!row)
        return {};
    if (!row->defaultModel)
        return {agentCase, std::move(workspace)};
    if (!row->carriesWorkspace)
        return {agentCase, std::move(model)};
    return {agentCase, std::move(model), std::move(workspace)};
}

QString ProcessKind::workspace() const {
    const AgentKindRow* row = agentKindRow(case_);
    if (!row || !row->carriesWorkspace)
        return {};
    return row->defaultModel ? second_ : first_;
}

QString ProcessKind::model() const {
    const AgentKindRow* row = agentKindRow(case_);
    return row && row->defaultModel ? first_ : QString();
}

} // namespace vantle
