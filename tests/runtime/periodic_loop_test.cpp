// The one periodic loop on the manual clock: steps after each period, a first
// step at once when asked, an end by the token or by the step, and nudges.
#include "runtime/periodic_loop.h"

#include "support/coro_test.h"

#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

struct CountedSteps {
    int steps = 0;
    int endAfter = -1; // the step that ends the loop; -1 never
    bool ended = false;
};

QCoro::Task<void> countSteps(std::shared_ptr<CountedSteps> counted, CancelToken stopped,
                             LoopStart start) {
    auto looping = periodicLoop(
        100ms, stopped,
        [counted]() -> QCoro::Task<bool> {
            ++counted->steps;
            co_return counted->steps != counted->endAfter;
        },
        start);
    co_await looping;
    counted->ended = true;
}

} // namespace

TEST(PeriodicLoopTest, StepsAfterEachPeriodUntilCancelled) {
    const struct {
        const char* name;
        LoopStart start;
        int atStart;
    } cases[] = {{"wait first", LoopStart::afterPeriod, 0}, {"step first", LoopStart::atOnce, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock;
        ScopedClock use(clock);
        CancelToken stopped;
        const auto counted = std::make_shared<CountedSteps>();
        auto loop = countSteps(counted, stopped, c.start);
        EXPECT_EQ(counted->steps, c.atStart);
        clock.advance(99ms);
        EXPECT_EQ(counted->steps, c.atStart);
        clock.advance(1ms);
        EXPECT_EQ(counted->steps, c.atStart + 1);
        clock.advance(100ms);
        EXPECT_EQ(counted->steps, c.atStart + 2);

        stopped.cancel();
        EXPECT_TRUE(counted->ended);
        EXPECT_EQ(clock.pendingSleepers(), 0);
        clock.advance(1s);
        EXPECT_EQ(counted->steps, c.atStart + 2);
    }
}

TEST(PeriodicLoopTest, AStepThatSaysSoEndsTheLoop) {
    ManualClock clock;
    ScopedClock use(clock);
    const auto counted = std::make_shared<CountedSteps>();
    counted->endAfter = 2;
    auto loop = countSteps(counted, CancelToken(), LoopStart::afterPeriod);
    clock.advance(100ms);
    EXPECT_FALSE(counted->ended);
    clock.advance(100ms);
    EXPECT_TRUE(counted->ended);
    EXPECT_EQ(clock.pendingSleepers(), 0);
    EXPECT_EQ(counted->steps, 2);
}

TEST(PeriodicLoopTest, ANudgeRunsTheStepNowAndOneWhileSteppingSkipsTheNextWait) {
    ManualClock clock;
    ScopedClock use(clock);
    CancelToken stopped;
    LoopNudge nudge;
    int steps = 0;
    bool nudgeInStep = false;
    auto loop = periodicLoop(
        100ms, stopped,
        [&]() -> QCoro::Task<bool> {
            ++steps;
            if (std::exchange(nudgeInStep, false))
                nudge.nudge();
            co_return true;
        },
        LoopStart::afterPeriod, nudge);
    clock.advance(30ms);
    nudge.nudge();
    EXPECT_EQ(steps, 1);
    // The next period counts from the nudged step.
    clock.advance(99ms);
    EXPECT_EQ(steps, 1);
    clock.advance(1ms);
    EXPECT_EQ(steps, 2);

    nudgeInStep = true;
    nudge.nudge();
    // The nudge made during the third step ends the fourth's wait at once.
    EXPECT_EQ(steps, 4);
    clock.advance(100ms);
    EXPECT_EQ(steps, 5);
    stopped.cancel();
    EXPECT_EQ(clock.pendingSleepers(), 0);
}
