#pragma once

#include <QCoro/QCoroTask>

#include <functional>

namespace vantle {

// Answers the request to quit: at once when there is no agent to stop, else
// after its stop has returned.
class AppDelegate {
public:
    enum class TerminateReply { terminateNow, terminateLater };

    // `finishTermination` is called once the stop has returned (deferred
    // case). `stopAgent` starts the agent's stop; none: nothing to stop.
    explicit AppDelegate(std::function<void()> finishTermination,
                         std::function<QCoro::Task<void>()> stopAgent = {})
        : finishTermination_(std::move(finishTermination)), stopAgent_(std::move(stopAgent)) {}

    TerminateReply applicationShouldTerminate();

private:
    std::function<void()> finishTermination_;
    std::function<QCoro::Task<void>()> stopAgent_;
    bool terminating_ = false;
};

} // namespace vantle
