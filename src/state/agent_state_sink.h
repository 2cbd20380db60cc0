#pragma once

#include "protocol/wire_agent_state.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace vantle {

class AgentSession;

// Where the engine's states go: the phones. Implemented beside the phones'
// outbox and handed to the engine when the core is wired, so a state leaves
// the engine straight for the phones.
class AgentStateSink {
public:
    virtual ~AgentStateSink() = default;

    // "agent_state" to every authenticated phone, the relay's client included.
    // Never waits: the engine goes on with the session as it was.
    virtual void broadcastAgentState(const WireAgentState& state) = 0;
    // Offers a push for the session's new state; the phones' side decides
    // whether one goes out. `prompt` travels sealed with "waitingForInput".
    virtual void sendStatePush(const AgentSession& session, const QString& state,
                               std::optional<PushPromptPayload> prompt) = 0;
};

// Sends nowhere: a context that only reads screens.
class NullAgentStateSink final : public AgentStateSink {
public:
    void broadcastAgentState(const WireAgentState&) override {}
    void sendStatePush(const AgentSession&, const QString&,
                       std::optional<PushPromptPayload>) override {}
};

} // namespace vantle
