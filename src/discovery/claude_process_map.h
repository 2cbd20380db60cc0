#pragma once

#include "discovery/lazy_table_cache.h"
#include "runtime/life_guard.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QSet>
#include <QString>

#include <optional>

namespace vantle {

class AgentSession;

// Which Claude Code conversation each cmux surface shows: from the processes
// started with "--session-id" that carry CMUX_SURFACE_ID. Rebuilt off the main
// thread at most once per time to live. Only the matched ids are kept, never
// the text they were read from. Main thread only.
class ClaudeProcessMap {
public:
    struct Entry {
        QString sessionId; // lower-case
        QString cwd;
        bool operator==(const Entry&) const = default;
    };
    using Cache = QHash<QString, Entry>; // key: surface id upper-cased

    static constexpr Duration ttl{1000};

    ClaudeProcessMap();
    static ClaudeProcessMap& shared();

    // The conversation of a surface (any letter case), after a rescan when stale.
    QCoro::Task<std::optional<Entry>> entry(QString surfaceID);
    // The conversations held in every other surface.
    QCoro::Task<QSet<QString>> claimedSessionIDs(QString excludingSurface);
    // Every surface's conversation, after a rescan when stale.
    QCoro::Task<Cache> snapshot();

    int scans() const { return cache_.walks(); }

    // One walk over `table` on the calling thread; absent when the table
    // cannot be listed.
    static std::optional<Cache> scanNow(const ProcessTable& table);

private:
    LazyTableCache<Cache> cache_;
    // A walk outlives a map dropped meanwhile; its lookups then find nothing.
    LifeGuard guard_;
};

// The Claude session id given to a process as "--session-id", as written.
std::optional<QString> claudeSessionIDInArguments(const QString& arguments);

// The Claude conversation of a session: from the process map for a cmux
// surface, else from its process's arguments.
QCoro::Task<std::optional<QString>>
claudeSessionID(const AgentSession& session, ClaudeProcessMap& map = ClaudeProcessMap::shared());

} // namespace vantle
