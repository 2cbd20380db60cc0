#include "discovery/agent_kind_table.h"

namespace vantle {

const AgentKindRow* agentKindRow(AgentKind kind) {
    for (const AgentKindRow& row : kAgentKinds)
        if (row.kind == kind)
            return &row;
    return nullptr;
}

TranscriptReader transcriptReaderOf(AgentKind kind) {
    const AgentKindRow* row = agentKindRow(kind);
    return row ? row->transcript : TranscriptReader::none;
}

const AgentKindRow* agentRowTakenFor(AgentKind kind) {
    return agentKindRow(isCmuxSurfaceKind(kind) ? kCmuxSurfaceAgent : kind);
}

bool chatInDatabase(AgentKind kind) {
    const AgentKindRow* row = agentKindRow(kind);
    return row && row->chatInDatabase;
}

bool hookEvents(AgentKind kind) {
    const AgentKindRow* row = agentKindRow(kind);
    return row && row->hookEvents;
}

const AgentKindRow& unnamedAgentRow() {
    for (const AgentKindRow& row : kAgentKinds)
        if (row.takenWhenUnnamed)
            return row;
    return kAgentKinds.front(); // unreachable: the table's test holds one such row
}

QString rawValue(AgentKind kind) {
    switch (kindRoad(kind)) {
    case KindRoad::agent: return QString::fromLatin1(agentKindRow(kind)->name);
    case KindRoad::tmux: return QStringLiteral("tmux");
    case KindRoad::cmux: return QStringLiteral("cmux");
    case KindRoad::shell: return QStringLiteral("shell");
    case KindRoad::terminal: return QStringLiteral("terminal");
    case KindRoad::unknown: break;
    }
    return QStringLiteral("unknown");
}

AgentKind agentKindFromRaw(const QString& raw) {
    for (const AgentKindRow& row : kAgentKinds)
        if (raw == QLatin1String(row.name))
            return row.kind;
    for (const auto& other : kOtherKindRoads)
        if (runsAgent(other.first) && raw == rawValue(other.first))
            return other.first;
    return AgentKind::unknown;
}

} // namespace vantle
