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

TEST(ProcessHandleTest, TerminateAsksAndKillForces) {
    const struct {
        const char* name;
        bool (ProcessHandle::*stop)() const;
        int signal;
    } cases[] = {{"terminate", &ProcessHandle::terminate, SIGTERM},
                 {"kill", &ProcessHandle::kill, SIGKILL}};
    for (const auto& c : cases) {
        const pid_t pid = spawnSleeper();
        auto handle = ProcessHandle::open(pid);
        ASSERT_TRUE(handle) << c.name;
        EXPECT_TRUE(((*handle).*c.stop)()) << c.name;
        const int status = waitStatus(pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << c.name;
        EXPECT_EQ(WTERMSIG(status), c.signal) << c.name;
        EXPECT_FALSE(((*handle).*c.stop)()) << c.name;
    }
}

TEST(ProcessExistsTest, OursAndAnotherUsersExistAReapedOneDoesNot) {
    EXPECT_TRUE(processExists(int(::getpid())));
    // The first process is root's: the signal is refused, yet it exists.
    EXPECT_TRUE(processExists(1));
    EXPECT_FALSE(processExists(0));
    EXPECT_FALSE(processExists(-3));
    const pid_t pid = spawnSleeper();
    ::kill(pid, SIGKILL);
    waitStatus(pid);
    EXPECT_FALSE(processExists(int(pid)));
}
