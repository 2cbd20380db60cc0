#include "app/core_state_host.h"

#include "app/agent_core.h"
#include "app/core_chat_host.h"
#include "terminals/input_chain.h"

namespace vantle {

CoreStateHost::CoreStateHost(AgentCore& core, CoreChatHost& chat) : core_(&core), chat_(chat) {}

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
