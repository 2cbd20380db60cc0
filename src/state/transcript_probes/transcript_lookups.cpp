#include "state/transcript_probes/transcript_lookups.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/claude_process_map.h"
#include "discovery/vantle_sync.h"

namespace vantle {

SurfaceClaudesSource machineSurfaceClaudes() {
    return []() -> QCoro::Task<SurfaceClaudes> {
        auto scanning = ClaudeProcessMap::shared().snapshot();
        const ClaudeProcessMap::Cache cache = co_await scanning;
        SurfaceClaudes claudes;
        for (auto it = cache.cbegin(); it != cache.cend(); ++it)
            claudes.insert(it.key(), SurfaceClaude{it->sessionId, it->cwd});
        co_return claudes;
    };
}

QCoro::Task<TranscriptLookup> transcriptLookup(std::shared_ptr<AgentSession> session,
                                               QString kindName, VantleSync& records,
                                               SurfaceClaudesSource surfaces) {
    TranscriptLookup lookup;
    lookup.kindName = kindName;
    lookup.cwd = session->workingDirectory();
    lookup.gitRepo = session->gitRepo();
    lookup.name = session->name();
    lookup.pid = session->pid();
    lookup.startedAt = session->startedAt();
    if (!chatInDatabase(agentKindFromRaw(kindName))) {
        if (const auto record = records.record(kindName, lookup.cwd))
            lookup.pinnedPath = record->transcriptPath;
    }
    // By the session's own kind: a cmux surface that runs Codex has a
    // surface, and no Claude transcript is looked for there.
    if (!isCmuxSurfaceKind(session->kind().kind()))
        co_return lookup;
    lookup.surface = session->kind().surfaceID();
    auto scanning = surfaces();
    lookup.surfaceClaudes = co_await scanning;
    co_return lookup;
}

} // namespace vantle
