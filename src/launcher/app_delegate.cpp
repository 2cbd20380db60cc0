#include "launcher/app_delegate.h"

#include "app/agent_core.h"

#include <QPointer>

namespace vantle {

namespace {

QCoro::Task<void> stopThenFinish(QPointer<AgentCore> core, std::function<void()> finish) {
    if (core)
        co_await core->stop();
    finish();
}

} // namespace

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    AgentCore* core = AgentCore::current();
    if (!core)
        return TerminateReply::terminateNow;
    // A second request while stopping (Ctrl-C twice) waits for the first.
    if (!terminating_) {
        terminating_ = true;
        stopThenFinish(QPointer<AgentCore>(core), finishTermination_);
    }
    return TerminateReply::terminateLater;
}

} // namespace vantle
