#pragma once

#include "state/agent_state_sink.h"

namespace vantle {

class Outbox;
class PushSender;

// The engine's states to the phones: "agent_state" through the outbox, pushes
// through the push sender. No rule of the core stands between them.
class PhoneStateSink final : public AgentStateSink {
public:
    PhoneStateSink(Outbox& outbox, PushSender& pushes);

    void broadcastAgentState(const WireAgentState& state) override;
    void sendStatePush(const AgentSession& session, const QString& state,
                       std::optional<PushPromptPayload> prompt) override;

private:
    Outbox& outbox_;
    PushSender& pushes_;
};

} // namespace vantle
