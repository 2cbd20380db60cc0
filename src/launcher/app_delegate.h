#pragma once

#include <functional>

namespace vantle {

// Answers the request to quit: at once when no core exists, else after the
// core's stop() has returned.
class AppDelegate {
public:
    enum class TerminateReply { terminateNow, terminateLater };

    // `finishTermination` is called once stop() has returned (deferred case).
    explicit AppDelegate(std::function<void()> finishTermination)
        : finishTermination_(std::move(finishTermination)) {}

    TerminateReply applicationShouldTerminate();

private:
    std::function<void()> finishTermination_;
    bool terminating_ = false;
};

} // namespace vantle
