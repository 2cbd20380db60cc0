#pragma once

#include "discovery/lazy_table_cache.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

class ProcessTable;

// Which agent runs in a cmux surface, as the cmux agent scan finds it.
class CmuxAgentScan {
public:
    struct Agent {
        QString kindName; // "claudeCode", "codex", "aider", "openCode", "geminiCLI"
        qint32 pid = 0;
        QString workingDirectory;
        bool operator==(const Agent&) const = default;
    };

    virtual ~CmuxAgentScan() = default;
    // The agent found in the surface (any letter case); absent when none carries it.
    virtual std::optional<Agent> agent(const QString& surfaceID) = 0;
    // Brings the answers up to date when they are old; the cmux surface scan
    // awaits it before its lookups.
    virtual QCoro::Task<void> refreshIfStale() { co_return; }
};

// No scan: no surface has an agent.
class NullCmuxAgentScan final : public CmuxAgentScan {
public:
    std::optional<Agent> agent(const QString&) override { return std::nullopt; }
};

// The scan of this machine: from the CMUX_SURFACE_ID that cmux gives every
// process it starts. The process table is walked off the main thread at most
// once per time to live; lookups answer from the last walk. Main thread only.
class ProcessCmuxAgentScan final : public CmuxAgentScan {
public:
    using Cache = QHash<QString, Agent>; // key: surface id upper-cased

    static constexpr Duration ttl{2500};

    ProcessCmuxAgentScan();

    // A stale cache starts a walk and answers from the previous one meanwhile.
    std::optional<Agent> agent(const QString& surfaceID) override;
    // Walks the table when the last walk is older than the time to live, and
    // returns when it is done.
    QCoro::Task<void> refreshIfStale() override { return cache_.refreshIfStale(); }
    QCoro::Task<void> refresh() { return cache_.refresh(); }

    bool isStale() const { return cache_.isStale(); }
    int scans() const { return cache_.walks(); }

    // The agent kind name that an argument vector runs, if any.
    static std::optional<QString> agentKind(const QStringList& arguments);
    // One walk over `table` on the calling thread; absent when the table
    // cannot be listed (the previous cache then stays).
    static std::optional<Cache> scanNow(const ProcessTable& table);

private:
    LazyTableCache<Cache> cache_;
};

} // namespace vantle
