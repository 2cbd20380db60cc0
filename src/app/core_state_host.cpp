#include "app/core_state_host.h"

#include "app/agent_core.h"
#include "app/core_chat_host.h"
#include "app/core_log.h"
#include "phone/outbox.h"
#include "phone/phone_units.h"
#include "protocol/wire_message_types.h"
#include "terminals/input_chain.h"

namespace vantle {

CoreStateHost::CoreStateHost(AgentCore& core, CoreChatHost& chat) : core_(&core), chat_(chat) {}

QCoro::Task<void> CoreStateHost::broadcastAgentState(WireAgentState state) {
    if (!core_)
        co_return;
    // Every pass of the engine sends its states through here.
    qCDebug(lcCore).noquote() << "agent_state" << state.state << "for" << state.sessionID;
    auto sending = core_->outbox().broadcast(state, QString(WireType::agentState));
    co_await sending;
}

void CoreStateHost::sendStatePush(const AgentSession& session, const QString& state,
                                  std::optional<PushPromptPayload> prompt) {
    if (core_)
        core_->phone().pushes.sendStatePush(session, state, std::move(prompt));
}

QCoro::Task<std::optional<QString>>
CoreStateHost::transcriptPath(std::shared_ptr<AgentSession> session, QString kindName) {
    if (!core_)
        co_return std::nullopt;
    auto locating = chat_.transcriptPath(std::move(session), std::move(kindName));
    co_return co_await locating;
}

void CoreStateHost::pruneInputChains(const QSet<QUuid>& keep) {
    if (core_)
        core_->inputChain().prune(keep);
}

} // namespace vantle
