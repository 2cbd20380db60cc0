#include "app/agent.h"

#include "app/agent_core.h"
#include "app/agent_core_options.h"
#include "app/core_agent_view.h"
#include "app/core_pairing_control.h"

#include <QPointer>

namespace vantle {

namespace {

AgentCoreOptions coreOptions(const Agent::Options& options) {
    AgentCoreOptions core;
    if (options.port)
        core.localPort = *options.port;
    return core;
}

// Holds only a guarded pointer: the agent may be gone before the core stops.
QCoro::Task<void> stopCore(QPointer<AgentCore> core) {
    if (core)
        co_await core->stop();
}

} // namespace

Agent::Agent(Options options, std::function<void()> quit)
    : core_(std::make_unique<AgentCore>(coreOptions(options))),
      view_(std::make_unique<CoreAgentView>(*core_, std::move(quit))),
      // Revoked through the view, so those who show the code hear of it.
      pairing_(std::make_unique<CorePairingControl>(
          *core_, [view = view_.get()] { view->revokeAllPairings(); })) {}

Agent::~Agent() = default;

AgentView& Agent::view() {
    return *view_;
}

PairingControl& Agent::pairing() {
    return *pairing_;
}

std::optional<QString> Agent::pairingResetNotice() const {
    return view_->pairingResetNotice();
}

QCoro::Task<void> Agent::stop() {
    return stopCore(core_.get());
}

} // namespace vantle
