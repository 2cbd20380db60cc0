#include "ui/sessions_observer.h"

#include "discovery/session_registry.h"

namespace vantle {

SessionsObserver::SessionsObserver(SessionRegistry& registry, QObject* parent)
    : QObject(parent), registry_(registry) {
    connect(&registry_, &SessionRegistry::sessionsChanged, this, [this] {
        watch();
        emit changed();
    });
    connect(&registry_, &SessionRegistry::cmuxAccessDeniedChanged, this,
            &SessionsObserver::changed);
    watch();
}

void SessionsObserver::watch() {
    for (const auto& session : watched_)
        if (session)
            disconnect(session, nullptr, this, nullptr);
    watched_.clear();
    for (const auto& session : registry_.sessions()) {
        watched_.append(session.get());
        connect(session.get(), &AgentSession::changed, this, [this](AgentSession::Field field) {
            using F = AgentSession::Field;
            if (field == F::state || field == F::name || field == F::kind ||
                field == F::detectedAgentKind || field == F::workingDirectory ||
                field == F::resolvedTitle)
                emit changed();
        });
    }
}

} // namespace vantle
