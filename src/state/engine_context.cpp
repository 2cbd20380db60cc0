#include "state/engine_context.h"

#include "discovery/agent_kind.h"
#include "discovery/agent_kind_names.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/session_registry.h"
#include "discovery/vantle_sync.h"
#include "state/transcript_probes/transcript_lookups.h"

#include <algorithm>

namespace vantle {

EngineContext::EngineContext(StateEngineParts parts)
    : parts_(std::move(parts)), owner_(parts_.owner) {
    if (!parts_.vantleSync)
        parts_.vantleSync = &VantleSync::shared();
    if (!parts_.phones) {
        static NullAgentStateSink nowhere;
        parts_.phones = &nowhere;
    }
    if (!parts_.transcriptFiles)
        parts_.transcriptFiles = std::make_shared<NullTranscriptFiles>();
}

bool EngineContext::registered(const SessionPtr& session) const {
    return alive() && session && parts_.registry->session(session->id()) == session;
}

QCoro::Task<void> EngineContext::cmuxAgentsCurrent() const {
    if (!parts_.cmuxAgents)
        co_return;
    const QList<std::shared_ptr<AgentSession>> sessions = parts_.registry->sessions();
    const bool asked = std::any_of(sessions.cbegin(), sessions.cend(),
                                   [](const auto& session) { return asksCmuxAgentScan(*session); });
    if (asked)
        co_await parts_.cmuxAgents->refreshIfStale();
}

std::optional<QString> EngineContext::cmuxAgent(const QString& surfaceID) const {
    if (!parts_.cmuxAgents)
        return std::nullopt;
    const auto agent = parts_.cmuxAgents->agent(surfaceID);
    return agent ? std::optional(agent->kindName) : std::nullopt;
}

QString EngineContext::agentKindName(const AgentSession& session) const {
    return vantle::agentKindName(session,
                                 [this](const QString& surface) { return cmuxAgent(surface); });
}

QCoro::Task<TranscriptLookup> EngineContext::transcriptLookup(SessionPtr session,
                                                              QString kindName) const {
    return vantle::transcriptLookup(std::move(session), std::move(kindName), *parts_.vantleSync);
}

bool EngineContext::hasRecordedAgent(const AgentSession& session) const {
    if (session.detectedAgentKind())
        return true;
    switch (kindRoad(session.kind().kind())) {
    case KindRoad::tmux:
    case KindRoad::shell:
    case KindRoad::terminal:
    case KindRoad::unknown: return false;
    case KindRoad::cmux: return cmuxAgent(session.kind().surfaceID()).has_value();
    case KindRoad::agent: break;
    }
    return true;
}

} // namespace vantle
