#include "discovery/agent_kind.h"

#include "discovery/model_catalog.h"

#include <algorithm>
#include <vector>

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
    return agentKindRow(kind == AgentKind::cmux ? kCmuxSurfaceAgent : kind);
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

std::span<const AgentHintWord> agentHintWords() {
    static const std::vector<AgentHintWord> words = [] {
        std::vector<AgentHintWord> list(std::begin(kHintOnlyWords), std::end(kHintOnlyWords));
        for (const AgentKindRow& row : kAgentKinds)
            if (row.wordInText)
                list.push_back({row.command, row.name, row.hintRank});
        std::stable_sort(
            list.begin(), list.end(),
            [](const AgentHintWord& a, const AgentHintWord& b) { return a.rank < b.rank; });
        return list;
    }();
    return words;
}

namespace {

// The rows with a place in one ordering, in that order.
std::vector<const AgentKindRow*> rowsOrderedBy(int AgentKindRow::*place) {
    std::vector<const AgentKindRow*> list;
    for (const AgentKindRow& row : kAgentKinds)
        if (row.*place > 0)
            list.push_back(&row);
    std::stable_sort(list.begin(), list.end(),
                     [place](const auto* a, const auto* b) { return a->*place < b->*place; });
    return list;
}

} // namespace

std::span<const AgentKindRow* const> ptwWrappedAgents() {
    static const std::vector<const AgentKindRow*> rows = rowsOrderedBy(&AgentKindRow::wrapOrder);
    return rows;
}

std::span<const AgentKindRow* const> cmuxNamedAgents() {
    static const std::vector<const AgentKindRow*> rows = rowsOrderedBy(&AgentKindRow::cmuxOrder);
    return rows;
}

ProcessKind agentProcessKind(const AgentKindRow& row, const QString& workspace,
                             const QString& commandLine) {
    QString model;
    if (row.defaultModel)
        model =
            *ModelCatalog::modelFromCommandLine(commandLine, QString::fromLatin1(row.defaultModel));
    return ProcessKind::agent(row.kind, model, workspace);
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
    return raw == QLatin1String("cmux") ? AgentKind::cmux : AgentKind::unknown;
}

AgentKind agentKindOf(const ProcessKind& kind) {
    const AgentKind c = kind.kind();
    return agentKindRow(c) || c == AgentKind::cmux ? c : AgentKind::unknown;
}

} // namespace vantle
