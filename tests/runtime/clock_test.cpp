#include "runtime/clock.h"
#include "support/coro_test.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> sleepAndRecord(Clock& clock, Duration d, CancelToken token, std::vector<int>& log,
                                 int tag) {
    const bool full = co_await clock.sleep(d, token);
    log.push_back(full ? tag : -tag);
}

} // namespace

TEST(ManualClockTest, WakesSleepersInDeadlineOrderOnlyWhenDue) {
    ManualClock clock;
    std::vector<int> log;
    CancelToken token;
    auto a = sleepAndRecord(clock, 300ms, token, log, 3);
    auto b = sleepAndRecord(clock, 100ms, token, log, 1);
    auto c = sleepAndRecord(clock, 200ms, token, log, 2);
    const QDateTime start = clock.now();

    clock.advance(99ms);
    EXPECT_TRUE(log.empty());
    clock.advance(150ms);
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    clock.advance(1s);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(start.msecsTo(clock.now()), 1249);
    EXPECT_EQ(clock.pendingSleepers(), 0);
}

TEST(ManualClockTest, CancellingEndsTheWaitEarlyAndReportsIt) {
    ManualClock clock;
    std::vector<int> log;
    CancelToken token;
    auto task = sleepAndRecord(clock, 10s, token, log, 7);
    token.cancel();
    EXPECT_EQ(log, (std::vector<int>{-7}));
    EXPECT_EQ(clock.pendingSleepers(), 0);

    // A token that is already cancelled does not wait at all.
    auto again = sleepAndRecord(clock, 10s, token, log, 8);
    EXPECT_EQ(log, (std::vector<int>{-7, -8}));
}

TEST(SystemClockTest, SleepsOnTheEventLoopAndCanBeCancelled) {
    SystemClock clock;
    QElapsedTimer timer;
    timer.start();
    auto slept = test::runTask(clock.sleep(50ms));
    ASSERT_TRUE(slept.has_value());
    EXPECT_TRUE(*slept);
    EXPECT_GE(timer.elapsed(), 50);

    CancelToken token;
    QTimer::singleShot(20, [token]() mutable { token.cancel(); });
    auto cancelled = test::runTask(clock.sleep(1h, token));
    ASSERT_TRUE(cancelled.has_value());
    EXPECT_FALSE(*cancelled);
}
