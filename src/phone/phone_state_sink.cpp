#include "phone/phone_state_sink.h"

#include "phone/outbox.h"
#include "phone/phone_log.h"
#include "phone/push_sender.h"
#include "protocol/wire_message_types.h"

namespace vantle {

PhoneStateSink::PhoneStateSink(Outbox& outbox, PushSender& pushes)
    : outbox_(outbox), pushes_(pushes) {}

void PhoneStateSink::broadcastAgentState(const WireAgentState& state) {
    // Every pass of the engine sends its states through here.
    qCDebug(lcPhone).noquote() << "agent_state" << state.state << "for" << state.sessionID;
    outbox_.broadcast(state, QString(WireType::agentState));
}

void PhoneStateSink::sendStatePush(const AgentSession& session, const QString& state,
                                   std::optional<PushPromptPayload> prompt) {
    pushes_.sendStatePush(session, state, std::move(prompt));
}

} // namespace vantle
