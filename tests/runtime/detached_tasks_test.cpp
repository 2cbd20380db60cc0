#include "platform/command_runner.h"
#include "runtime/detached_tasks.h"
#include "runtime/pool_hop.h"
#include "runtime/wait_list.h"
#include "runtime/work_under_way.h"

#include <QCoro/QCoroTask>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> parkThenMark(WaitList& list, bool& ended) {
    co_await list;
    ended = true;
}

QCoro::Task<void> runThenMark(bool& ended) {
    const QStringList args{"-c", "sleep 0.2"};
    co_await runCommand("/bin/sh", args);
    ended = true;
}

} // namespace

TEST(DetachedTasksTest, CountedUntilTheirEndAndDrainedByTheEventLoop) {
    ASSERT_EQ(DetachedTasks::running(), 0);

    // Parked on its owner: counted, and a drain cannot end it.
    WaitList list;
    bool parkedEnded = false;
    DetachedTasks::start(parkThenMark(list, parkedEnded));
    EXPECT_EQ(DetachedTasks::running(), 1);
    EXPECT_FALSE(DetachedTasks::drain(0ms));
    list.wakeAll();
    EXPECT_TRUE(parkedEnded);
    EXPECT_EQ(DetachedTasks::running(), 0);

    // Waiting for a program: the drain runs the event loop until it ends.
    bool commandEnded = false;
    DetachedTasks::start(runThenMark(commandEnded));
    EXPECT_EQ(DetachedTasks::running(), 1);
    EXPECT_TRUE(DetachedTasks::drain(20s));
    EXPECT_TRUE(commandEnded);

    // A task that ended before it was handed over is not counted.
    bool atOnce = false;
    auto ended = [](bool& flag) -> QCoro::Task<void> {
        flag = true;
        co_return;
    };
    DetachedTasks::start(ended(atOnce));
    EXPECT_TRUE(atOnce);
    EXPECT_EQ(DetachedTasks::running(), 0);
    EXPECT_TRUE(DetachedTasks::drain(0ms));
}

// Work nobody detached (a reply waiting on a program, a screen read) is
// counted too, until its coroutine has resumed: a core that stops waits for
// it, and so does the quit, while its owner is still there.
TEST(DetachedTasksTest, WorkUnderWayIsCountedUntilItsCoroutineResumed) {
    ASSERT_EQ(WorkUnderWay::count(), 0);
    bool commandEnded = false;
    auto running = runThenMark(commandEnded); // not awaited by anyone
    EXPECT_GE(WorkUnderWay::count(), 1);
    bool settled = false;
    auto settling = [](bool& settled) -> QCoro::Task<void> {
        settled = co_await WorkUnderWay::settled(20s);
    }(settled);
    EXPECT_TRUE(DetachedTasks::drain(20s));
    EXPECT_TRUE(commandEnded);
    EXPECT_EQ(WorkUnderWay::count(), 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return settled; }, 20000));

    // A pool job that ends while nobody runs the event loop is still counted
    // until its result has been delivered.
    int result = 0;
    auto hopping = [](int& result) -> QCoro::Task<void> {
        auto work = onPool([] { return 7; });
        result = co_await work;
    }(result);
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_EQ(WorkUnderWay::count(), 1);
    EXPECT_TRUE(WorkUnderWay::drain(20s));
    EXPECT_EQ(result, 7);
}
