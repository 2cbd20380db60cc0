#include "phone/find_session.h"

#include "discovery/session_registry.h"

namespace vantle {

std::shared_ptr<AgentSession> findSession(const SessionRegistry& registry, const QUuid& id,
                                          const std::optional<QString>& stableKey) {
    const auto& sessions = registry.sessions();
    for (const auto& session : sessions)
        if (session->id() == id)
            return session;
    if (!stableKey)
        return nullptr;
    // An ended session never takes a stale key's command.
    for (const auto& session : sessions)
        if (session->stableKey() == *stableKey && session->state() != SessionState::exited)
            return session;
    return nullptr;
}

bool isRegistered(const SessionRegistry& registry, const AgentSession& session) {
    for (const auto& held : registry.sessions())
        if (held.get() == &session)
            return true;
    return false;
}

} // namespace vantle
