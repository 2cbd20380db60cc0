#pragma once

#include "runtime/cancel_token.h"
#include "runtime/clock.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace vantle {

// Ends a periodic loop's current wait, so that its step runs now; one that
// comes while the step runs ends the next wait at once. Copies share one
// state. Main thread only.
class LoopNudge {
public:
    void nudge();

private:
    friend QCoro::Task<void> waitOnePeriod(Duration, CancelToken, LoopNudge);
    struct State {
        bool pending = false;
        CancelToken wait;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One pass of a loop: true to go on, false to end the loop. The step checks
// its own owner (docs/coroutines.md) and gives false once it is gone.
using LoopStep = std::function<QCoro::Task<bool>()>;

// Whether the first step waits a period or runs at once.
enum class LoopStart { afterPeriod, atOnce };

// The length of the next wait, asked as it begins.
using LoopPeriod = std::function<Duration()>;

// Runs `step` after each `period` until `stopped` is cancelled or the step
// ends the loop; `nudge` ends a wait early. The frame holds the step: what it
// captures lives as long as the loop.
QCoro::Task<void> periodicLoop(LoopPeriod period, CancelToken stopped, LoopStep step,
                               LoopStart start = LoopStart::afterPeriod, LoopNudge nudge = {});
inline QCoro::Task<void> periodicLoop(Duration period, CancelToken stopped, LoopStep step,
                                      LoopStart start = LoopStart::afterPeriod,
                                      LoopNudge nudge = {}) {
    return periodicLoop([period] { return period; }, std::move(stopped), std::move(step), start,
                        std::move(nudge));
}

// One period, cut short by `stopped` or a nudge.
QCoro::Task<void> waitOnePeriod(Duration period, CancelToken stopped, LoopNudge nudge);

} // namespace vantle
