#include "platform/process_signal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantle;

namespace {

pid_t spawnSleeper() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

int waitStatus(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

} // namespace

TEST(ProcessHandleTest, SignalsTheProcessItWasOpenedOn) {
    const pid_t pid = spawnSleeper();
    auto handle = ProcessHandle::open(pid);
    ASSERT_TRUE(handle);
    EXPECT_TRUE(handle->isAlive());
    EXPECT_FALSE(handle->hasEnded());
    EXPECT_TRUE(handle->signal(SIGTERM));
    // Ended before it is reaped: a zombie counts as ended.
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT), 0);
    EXPECT_TRUE(handle->hasEnded());
    const int status = waitStatus(pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    // Reaped: the handle now refers to no process, whatever reuses the id.
    EXPECT_FALSE(handle->isAlive());
    EXPECT_TRUE(handle->hasEnded());
    EXPECT_FALSE(handle->signal(SIGKILL));
}

TEST(ProcessHandleTest, NoHandleForMissingOrInvalidIds) {
    EXPECT_FALSE(ProcessHandle::open(0));
    EXPECT_FALSE(ProcessHandle::open(-5));
    const pid_t pid = spawnSleeper();
    ::kill(pid, SIGKILL);
    waitStatus(pid);
    EXPECT_FALSE(ProcessHandle::open(pid));
}
