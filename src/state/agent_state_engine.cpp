#include "state/agent_state_engine.h"

namespace vantle {

QCoro::Task<void> AgentStateEngine::processHookEvents() {
    const std::shared_ptr<AgentStateEngine> keep = weak_from_this().lock();
    if (!context_.alive())
        co_return;
    auto pass = hookPass_.run();
    co_await pass;
}

QCoro::Task<void> AgentStateEngine::screenPass() {
    const std::shared_ptr<AgentStateEngine> keep = weak_from_this().lock();
    if (!context_.alive())
        co_return;
    auto pass = screenPass_.run();
    co_await pass;
}

} // namespace vantle
