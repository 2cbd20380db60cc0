#include "runtime/periodic_loop.h"

#include <utility>

namespace vantle {

void LoopNudge::nudge() {
    state_->pending = true;
    state_->wait.cancel();
}

QCoro::Task<void> waitOnePeriod(Duration period, CancelToken stopped, LoopNudge nudge) {
    const std::shared_ptr<LoopNudge::State> state = nudge.state_;
    if (std::exchange(state->pending, false))
        co_return;
    state->wait = CancelToken();
    const int forwarding = stopped.onCancel([wait = state->wait]() mutable { wait.cancel(); });
    auto sleeping = Clock::current().sleep(period, state->wait);
    co_await sleeping;
    stopped.removeCallback(forwarding);
    // A nudge during the wait is the one that ended it.
    state->pending = false;
}

QCoro::Task<void> periodicLoop(LoopPeriod period, CancelToken stopped, LoopStep step,
                               LoopStart start, LoopNudge nudge) {
    if (start == LoopStart::atOnce && !stopped.isCancelled()) {
        auto stepping = step();
        if (!co_await stepping)
            co_return;
    }
    for (;;) {
        auto waiting = waitOnePeriod(period(), stopped, nudge);
        co_await waiting;
        if (stopped.isCancelled())
            co_return;
        auto stepping = step();
        if (!co_await stepping)
            co_return;
    }
}

} // namespace vantle
