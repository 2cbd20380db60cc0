#include "phone/phone_state_sink.h"

#include "phone/outbox.h"
#include "phone/phone_log.h"
#include "phone/push_sender.h"
#include "protocol/wire_message_types.h"

namespace vantle {

PhoneStateSink::PhoneStateSink(Outbox& outbox, PushSender& pushes)
    : outbox_(outbox), pushes_(pushes) {}

QCoro::Task<void> PhoneStateSink::broadcastAgentState(WireAgentState state) {
    // Every pass of the engine sends its states through here.
    qCDebug(lcPhone).noquote() << "agent_state" << state.state << "for" << state.sessionID;
    // Sending never waits: the sink's callers may await it as the other sinks.
    outbox_.broadcast(state, QString(WireType::agentState));
    co_return;
}

void PhoneStateSink::sendStatePush(const AgentSession& session, const QString& state,
                                   std::optional<PushPromptPayload> prompt) {
    pushes_.sendStatePush(session, state, std::move(prompt));
}

} // namespace vantle
