#include "app/core_state_host.h"

#include "app/core_chat_host.h"
#include "terminals/input_chain.h"

namespace vantle {

CoreStateHost::CoreStateHost(QObject& owner, InputChain& inputs, CoreChatHost& chat)
    : owner_(&owner), inputs_(inputs), chat_(chat) {}

QCoro::Task<std::optional<QString>>
CoreStateHost::transcriptPath(std::shared_ptr<AgentSession> session, QString kindName) {
    if (!owner_)
        co_return std::nullopt;
    auto locating = chat_.transcriptPath(std::move(session), std::move(kindName));
    co_return co_await locating;
}

void CoreStateHost::pruneInputChains(const QSet<QUuid>& keep) {
    if (owner_)
        inputs_.prune(keep);
}

} // namespace vantle
