#pragma once

#include "discovery/lazy_table_cache.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace vantle {

class ProcessTable;

// Which agent runs in each cmux surface, from the CMUX_SURFACE_ID that cmux
// gives every process it starts. The process table is walked off the main
// thread at most once per time to live; lookups answer from the last walk.
// Main thread only.
class CmuxAgentScan {
public:
    struct SurfaceAgent {
        QString kind; // agent kind name: "claudeCode", "codex", "aider", "openCode", "geminiCLI"
        qint32 pid = 0;
        QString cwd;
        bool operator==(const SurfaceAgent&) const = default;
    };
    using Cache = QHash<QString, SurfaceAgent>; // key: surface id upper-cased

    static constexpr Duration ttl{2500};

    static CmuxAgentScan& shared();

    CmuxAgentScan();

    // The agent of a surface (any letter case). A stale cache starts a walk
    // and answers from the previous one meanwhile.
    std::optional<SurfaceAgent> agent(const QString& surfaceID);
    // Walks the table when the last walk is older than the time to live, and
    // returns when it is done.
    QCoro::Task<void> refreshIfStale() { return cache_.refreshIfStale(); }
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
