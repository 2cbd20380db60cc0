#include "platform/command_runner.h"
#include "platform/child_process.h"
#include "support/coro_test.h"
#include "support/named_case.h"
#include "support/process_state.h"
#include "support/temp_home.h"

#include <QDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstddef>
#include <functional>
#include <future>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

using namespace vantle;
using namespace std::chrono_literals;

TEST(RunCommandTest, SuccessGivesStandardOutput) {
    auto result = test::runTask(runCommand("/bin/echo", {"hello", "world"}));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->output, "hello world\n");
    EXPECT_EQ(result->exitCode, 0);
}

TEST(RunCommandTest, NonZeroExitIsFailureWithStandardErrorAndNoOutput) {
    auto result =
        test::runTask(runCommand("/bin/sh", {"-c", "echo partial; echo broken >&2; exit 3"}));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->exitCode, 3);
    EXPECT_EQ(result->errorText, "broken\n");
    EXPECT_TRUE(result->output.isEmpty());
}

TEST(RunCommandTest, AProgramThatCannotStartFailsAtLaunch) {
    struct Case {
        const char* what;
        QString program;
        QString cwd;
    };
    const Case cases[] = {
        {"a missing path", "/nonexistent/tool", {}},
        {"a name found nowhere on the PATH", "vantle-no-such-tool", {}},
        {"a working folder that is gone", "/bin/true", "/nonexistent/folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // At launch, not when a time limit ends (this one would outlast the test).
        auto result = test::runTask(runCommand(c.program, {}, c.cwd, std::nullopt, 1h));
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->ok);
        EXPECT_FALSE(result->timedOut);
        EXPECT_FALSE(result->errorText.isEmpty());
    }
}

TEST(RunCommandTest, EmptyWorkingDirectoryMeansRootAndAGivenOneIsUsed) {
    auto root = test::runTask(runCommand("/bin/pwd", {}));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->output, "/\n");

    test::ScopedHome home;
    auto inHome = test::runTask(runCommand("/bin/pwd", {}, home.path()));
    ASSERT_TRUE(inHome);
    EXPECT_EQ(inHome->output.trimmed(), QDir(home.path()).canonicalPath());
}

TEST(RunCommandTest, AGivenEnvironmentReplacesTheWholeEnvironment) {
    qputenv("VANTLE_SHOULD_NOT_LEAK", "1");
    QMap<QString, QString> env{{"ONLY", "this=one"}};
    auto result = test::runTask(runCommand("/usr/bin/env", {}, {}, env));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->output, "ONLY=this=one\n");

    auto inherited = test::runTask(runCommand("/usr/bin/env", {}));
    ASSERT_TRUE(inherited);
    EXPECT_TRUE(inherited->output.contains("VANTLE_SHOULD_NOT_LEAK=1"));
    qunsetenv("VANTLE_SHOULD_NOT_LEAK");
}

TEST(RunCommandTest, AnEmptyEnvironmentIsPassedEmpty) {
    auto result = test::runTask(runCommand("/usr/bin/env", {}, {}, QMap<QString, QString>{}));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->output, "");
}

TEST(RunCommandTest, ChildThatOverrunsItsLimitIsKilledAndTheCallFails) {
    test::ScopedHome home;
    const QString marker = home.file("pid");
    auto result = test::runTask(
        runCommand("/bin/sh", {"-c", QString("echo $$ > '%1'; exec sleep 30").arg(marker)}, {},
                   std::nullopt, 300ms));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    // Timed out with the child killed: the limit acted, not the end of its sleep.
    EXPECT_TRUE(result->timedOut);
    QFile pidFile(marker);
    ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly));
    const pid_t pid = pidFile.readAll().trimmed().toInt();
    ASSERT_GT(pid, 0);
    EXPECT_NE(::kill(pid, 0), 0) << "the child still runs";
}

TEST(RunCommandTest, LargeStandardErrorDoesNotDeadlock) {
    auto result = test::runTask(
        runCommand("/bin/sh", {"-c", "head -c 4000000 /dev/zero | tr '\\0' x >&2; exit 1"}, {},
                   std::nullopt, 20s));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_EQ(result->exitCode, 1);
    EXPECT_EQ(result->errorText.size(), 4'000'000);
}

TEST(RunCommandTest, InvalidUtf8OutputReadsAsEmptyText) {
    auto result = test::runTask(runCommand("/usr/bin/printf", {"\\377\\376"}));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_TRUE(result->output.isEmpty());
}

TEST(RunCommandTest, GivenInputReachesStandardInputUnchangedAndNoInputIsEmpty) {
    QByteArray big = "-n \\e 'quoted' \"double\"\nline two\n";
    while (big.size() < 300000) // more than a pipe holds at once
        big += "0123456789abcdef";
    const auto echoed =
        test::runTask(runCommand("/bin/cat", {}, {}, std::nullopt, std::chrono::seconds(10), big));
    ASSERT_TRUE(echoed && echoed->ok);
    EXPECT_EQ(echoed->output.toUtf8(), big);
    const auto nothing = test::runTask(runCommand("/bin/cat", {}));
    ASSERT_TRUE(nothing && nothing->ok);
    EXPECT_TRUE(nothing->output.isEmpty());
    // A child that ends without reading its input costs us no broken pipe.
    const auto unread = test::runTask(
        runCommand("/bin/sh", {"-c", "exit 0"}, {}, std::nullopt, std::chrono::seconds(10), big));
    ASSERT_TRUE(unread && unread->ok);
}

namespace {

struct StopCase : test::NamedCase {
    ChildSession session;
};

class RunCommandStopTest : public testing::TestWithParam<StopCase> {};

int pidIn(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

} // namespace

// The stop ends a child under way with everything it started, and its run
// returns at once, long before its limit; a command started after that (a
// cleanup the stop runs itself) still runs to its end.
TEST_P(RunCommandStopTest, AChildUnderWayEndsAtTheStopAndALaterOneStillRuns) {
    test::ScopedHome home;
    const QString shell = home.file("shell");
    const QString job = home.file("job");
    auto running = runCommand(
        "/bin/sh",
        {"-c", QString("echo $$ > '%1'; sleep 1000 & echo $! > '%2'; wait").arg(shell, job)}, {},
        std::nullopt, std::chrono::minutes(10), std::nullopt, GetParam().session);
    ASSERT_TRUE(test::waitUntil([&] { return pidIn(shell) > 0 && pidIn(job) > 0; }));
    const int shellPid = pidIn(shell);
    const int jobPid = pidIn(job);
    ASSERT_TRUE(test::processRuns(jobPid));

    endRunningChildren();
    const auto ended = test::runTask(std::move(running));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(ended->ok);
    EXPECT_FALSE(ended->timedOut);
    EXPECT_EQ(ended->errorText, "ended: the program is stopping");
    EXPECT_TRUE(test::waitUntil([&] { return !test::processRuns(shellPid); }));
    EXPECT_TRUE(test::waitUntil([&] { return !test::processRuns(jobPid); }))
        << "what the child started still runs";

    const auto cleanup = test::runTask(runCommand("/bin/sh", {"-c", "sleep 0.2; echo closed"}, {},
                                                  std::nullopt, std::chrono::minutes(1),
                                                  std::nullopt, GetParam().session));
    ASSERT_TRUE(cleanup);
    EXPECT_TRUE(cleanup->ok);
    EXPECT_EQ(cleanup->output, "closed\n");
}

namespace {

// Makes the kernel hold the calling thread, and every process it starts, at
// each start of a process (clone or clone3) until the descriptor this gives
// answers; -1 when the kernel refuses.
int holdProcessStarts() {
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    return int(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER,
                         &program));
}

// Lets every held start go on until `done` is signalled; before the first
// start of thread `held` goes on, `atFirst` runs. False when no start of
// `held` came.
bool answerStarts(int listener, int done, pid_t held, const std::function<void()>& atFirst) {
    bool first = true;
    bool listening = true;
    for (;;) {
        pollfd watched[2] = {{done, POLLIN, 0}, {listening ? listener : -1, POLLIN, 0}};
        // Bounded only so that a broken run cannot hang the suite.
        if (::poll(watched, 2, 300'000) <= 0 || (watched[0].revents & POLLIN))
            return !first;
        if (watched[1].revents & (POLLHUP | POLLERR | POLLNVAL))
            listening = false; // every held process has gone
        if (!(watched[1].revents & POLLIN))
            continue;
        seccomp_notif request{};
        if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0)
            continue; // it was ended while held
        if (first && pid_t(request.pid) == held) {
            first = false;
            atFirst();
        }
        seccomp_notif_resp answer{};
        answer.id = request.id;
        answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
    }
}

} // namespace

// A run that has begun but whose child is not yet among the running when the
// stop comes (the stop could not end it) is ended as soon as it is listed,
// long before its limit.
TEST_P(RunCommandStopTest, AChildStartedAsTheStopCameEndsWhenListed) {
    const int done = ::eventfd(0, EFD_CLOEXEC);
    ASSERT_GE(done, 0);
    std::promise<std::pair<int, pid_t>> holding;
    std::optional<CommandResult> result;
    const ChildSession session = GetParam().session;
    std::thread runner([&] {
        const int listener = holdProcessStarts();
        holding.set_value({listener, pid_t(::gettid())});
        if (listener >= 0)
            result = runChildProcess("/bin/sleep", {"1000"}, {}, std::nullopt, 60s, std::nullopt,
                                     session);
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t n = ::write(done, &one, sizeof one);
    });
    const auto [listener, held] = holding.get_future().get();
    // The stop comes while the child is being made: after the run began,
    // before it could list the child.
    const bool stoppedAtStart =
        listener >= 0 && answerStarts(listener, done, held, [] { endRunningChildren(); });
    runner.join();
    ::close(done);
    if (listener < 0)
        GTEST_SKIP() << "the kernel holds no process starts here (seccomp user notification)";
    ::close(listener);
    ASSERT_TRUE(stoppedAtStart);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_FALSE(result->timedOut) << "the child ran to its limit";
    EXPECT_EQ(result->errorText.toStdString(), "ended: the program is stopping");
}

INSTANTIATE_TEST_SUITE_P(Sessions, RunCommandStopTest,
                         testing::Values(StopCase{{"ownGroup"}, ChildSession::ownGroup},
                                         StopCase{{"underAKeeper"}, ChildSession::ownSession}),
                         test::CaseName());

// A child has no terminal of ours: it leads a session and group of its own.
TEST(RunCommandTest, AChildLeadsASessionOfItsOwnWithoutATerminal) {
    auto result = test::runTask(runCommand("/bin/sh", {"-c", "echo $$; cat /proc/$$/stat"}));
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->ok);
    const QStringList lines = result->output.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QString pid = lines[0].trimmed();
    // state, ppid, process group, session, terminal
    const QStringList fields = lines[1].mid(lines[1].lastIndexOf(')') + 2).split(' ');
    ASSERT_GT(fields.size(), 4);
    EXPECT_EQ(fields[2], pid);
    EXPECT_EQ(fields[3], pid);
    EXPECT_EQ(fields[4], "0");
}
