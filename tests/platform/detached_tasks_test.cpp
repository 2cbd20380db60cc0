#include "platform/command_runner.h"
#include "platform/detached_tasks.h"
#include "platform/wait_list.h"

#include <QCoro/QCoroTask>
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
