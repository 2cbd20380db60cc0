#include "discovery/agent_kind.h"

#include "discovery/model_catalog.h"

#include <algorithm>
#include <vector>

namespace vantle {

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

AgentKind agentKindOf(const ProcessKind& kind) {
    const AgentKind c = kind.kind();
    return runsAgent(c) ? c : AgentKind::unknown;
}

} // namespace vantle
