#include "platform/command_runner.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QDir>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <csignal>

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
    QElapsedTimer timer;
    timer.start();
    auto result = test::runTask(
        runCommand("/bin/sh", {"-c", QString("echo $$ > '%1'; exec sleep 30").arg(marker)}, {},
                   std::nullopt, 300ms));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->timedOut);
    EXPECT_LT(timer.elapsed(), 10'000);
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
