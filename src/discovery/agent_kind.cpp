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

std::span<const AgentHintWord> agentHintWords() {
    static const std::vector<AgentHintWord> words = [] {
        struct Ranked {
            int rank;
            AgentHintWord word;
        };
        // A model router, no agent kind: its runs are hinted by name only,
        // after OpenCode and before OpenClaw.
        std::vector<Ranked> ranked{{2, {"openrouter", "openRouter"}}};
        for (const AgentKindRow& row : kAgentKinds)
            if (row.wordInText)
                ranked.push_back({row.hintRank, {row.command, row.name}});
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const Ranked& a, const Ranked& b) { return a.rank < b.rank; });
        std::vector<AgentHintWord> list;
        for (const Ranked& r : ranked)
            list.push_back(r.word);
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
    if (const AgentKindRow* row = agentKindRow(kind))
        return QString::fromLatin1(row->name);
    switch (kind) {
    case AgentKind::tmux: return QStringLiteral("tmux");
    case AgentKind::cmux: return QStringLiteral("cmux");
    case AgentKind::shell: return QStringLiteral("shell");
    case AgentKind::terminal: return QStringLiteral("terminal");
    default: return QStringLiteral("unknown");
    }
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
