#include "app/agent_core.h"

namespace vantle {

QCoro::Task<void> AgentCore::broadcastEncoded(std::optional<QByteArray> envelope, bool skipRelay) {
    if (!envelope)
        co_return;
    // The phones authenticated now receive it; one authenticated later does not.
    const QSet<QUuid> recipients = authenticatedClients();
    for (const QUuid& clientID : recipients) {
        if (skipRelay && clientID == relayClientID_)
            continue;
        if (!authenticatedClients().contains(clientID))
            continue;
        const auto sealed = sealForClient(*envelope, clientID);
        if (sealed)
            deliver(*sealed, clientID);
    }
}

QCoro::Task<void> AgentCore::markAnsweredRunning(AgentSession* session, QString signature,
                                                 bool setsRunning) {
    const QUuid id = session->id();
    engineStates_.edit(id).justAnswered =
        SessionEngineState::JustAnswered{Clock::current().now(), signature};
    if (!setsRunning)
        co_return;
    session->setState(SessionState::running);
    engineStates_.edit(id).lastAgentStateKey = QStringLiteral("answered:running");

    WireAgentState state;
    state.sessionID = id;
    state.state = rawValue(SessionState::running);
    state.status = QStringLiteral("Working\u2026");
    state.model = session->resolvedModel();
    state.mode = session->currentMode();
    auto sending = broadcast(state, QString(WireType::agentState));
    co_await sending;
}

} // namespace vantle
