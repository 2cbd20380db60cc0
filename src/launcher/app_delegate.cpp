#include "launcher/app_delegate.h"

namespace vantle {

namespace {

// Holds its own copy of `finish`: the delegate may be gone when the stop returns.
QCoro::Task<void> stopThenFinish(QCoro::Task<void> stopping, std::function<void()> finish) {
    co_await stopping;
    finish();
}

} // namespace

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (!stopAgent_)
        return TerminateReply::terminateNow;
    // A second request while stopping (Ctrl-C twice) waits for the first.
    if (!terminating_) {
        terminating_ = true;
        stopThenFinish(stopAgent_(), finishTermination_);
    }
    return TerminateReply::terminateLater;
}

} // namespace vantle
