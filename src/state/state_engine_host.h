#pragma once

#include "protocol/wire_agent_state.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace vantle {

class AgentSession;

// What the state engine asks of the core: sending to the phones, finding
// transcripts and forgetting what the core keeps per session, all of which
// live above it.
class StateEngineHost {
public:
    virtual ~StateEngineHost() = default;

    // "agent_state" to every authenticated phone, the relay's client included.
    virtual QCoro::Task<void> broadcastAgentState(WireAgentState state) = 0;
    // Offers a push for the session's new state; the core decides whether one
    // goes out. `prompt` travels sealed with "waitingForInput".
    virtual void sendStatePush(const AgentSession& session, const QString& state,
                               std::optional<PushPromptPayload> prompt) = 0;
    // The session's transcript for the agent kind; absent when there is none.
    virtual QCoro::Task<std::optional<QString>>
    transcriptPath(std::shared_ptr<AgentSession> session, QString kindName) = 0;
    // Drops the input chains of the sessions not in `keep`.
    virtual void pruneInputChains(const QSet<QUuid>& keep) = 0;
};

} // namespace vantle
