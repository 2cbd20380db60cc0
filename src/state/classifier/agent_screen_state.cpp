#include "state/classifier/agent_screen_state.h"

#include "discovery/agent_kind.h"

namespace vantle {

QString AgentScreenState::rawValue(Kind kind) {
    switch (kind) {
    case Kind::running: return QStringLiteral("running");
    case Kind::waiting: return QStringLiteral("waiting");
    case Kind::needsInput: return QStringLiteral("needsInput");
    case Kind::paused: return QStringLiteral("paused");
    }
    return QString();
}

std::optional<AgentScreenState::Kind> AgentScreenState::kindFromRawValue(QStringView raw) {
    for (Kind kind : {Kind::running, Kind::waiting, Kind::needsInput, Kind::paused}) {
        if (raw == rawValue(kind))
            return kind;
    }
    return std::nullopt;
}

const AgentScreenState& AgentScreenState::idle() {
    static const AgentScreenState value;
    return value;
}

const QList<AgentScreenState::Option>& AgentScreenState::yesNoOptions() {
    static const QList<Option> options{{QStringLiteral("Yes"), QStringLiteral("y")},
                                       {QStringLiteral("No"), QStringLiteral("n")}};
    return options;
}

AgentScreenState AgentScreenState::parse(ScreenLines lines, const std::optional<QString>& agent,
                                         const QDateTime& now, const QTimeZone& zone) {
    // Exact names only: a name in another letter case is not that agent.
    const AgentKindRow* row = agent ? agentKindRow(agentKindFromRaw(*agent)) : nullptr;
    switch (row ? row->screen : ScreenDialect::generic) {
    case ScreenDialect::aider: return parseAider(lines, now, zone);
    case ScreenDialect::codex: return parseCodex(lines, now, zone);
    case ScreenDialect::gemini: return parseGemini(lines, now, zone);
    case ScreenDialect::generic: break;
    }
    return parseGeneric(lines, now, zone);
}

AgentScreenState AgentScreenState::parse(ScreenLines lines, const std::optional<QString>& agent) {
    return parse(lines, agent, QDateTime::currentDateTime(), QTimeZone::systemTimeZone());
}

} // namespace vantle
