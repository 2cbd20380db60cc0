// The user's search path: ours when it is the user's, else what a real login
// shell of the user's sets up.
#include "services/user_search_path.h"
#include "services_fixture.h"
#include "support/coro_test.h"
#include "support/process_state.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace vantle::test {
namespace {

namespace USP = UserSearchPath;

TEST(UserSearchPath, OnlyTheSystemsFoldersAskTheLoginShell) {
    EXPECT_TRUE(USP::isSystemOnly("/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"));
    EXPECT_TRUE(USP::isSystemOnly(""));
    EXPECT_TRUE(USP::isSystemOnly("/usr/bin::/bin"));
    EXPECT_FALSE(USP::isSystemOnly("/home/me/.pyenv/shims:/usr/bin"));
    EXPECT_FALSE(USP::isSystemOnly("/usr/bin:/opt/homebrew/bin"));
}

TEST(UserSearchPath, ThePathIsFoundInTheShellsEnvironment) {
    struct Case {
        const char* intended;
        QByteArray dump;
        std::optional<QString> path;
    };
    using namespace Qt::Literals::StringLiterals;
    const Case cases[] = {
        {"plain", "HOME=/h\0PATH=/a:/b\0"_ba, QString("/a:/b")},
        {"after the start-up files' own text", "welcome\nPATH=/a\0HOME=/h\0"_ba, QString("/a")},
        {"a later value holding PATH= on a line of its own", "H=/h\0X=1\nPATH=/fake\0PATH=/a\0"_ba,
         QString("/a")},
        {"none", "HOME=/h\0"_ba, std::nullopt},
        {"text after the last entry", "HOME=/h\0PATH=/x"_ba, std::nullopt},
        {"nothing", ""_ba, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(USP::fromEnvironmentDump(c.dump), c.path) << c.intended;
}

TEST(UserSearchPath, AMinimalPathIsReplacedByTheLoginShells) {
    ScopedHome home;
    // What a user's profile adds, after text of its own on standard output.
    writeAll(home.file(".profile"), "echo hello from the profile\n"
                                    "export PATH=\"$HOME/.pyenv/shims:$PATH\"\n");
    const auto minimal = runTask(USP::resolve("/usr/bin:/bin", "/bin/bash"));
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->startsWith(home.file(".pyenv/shims") + ":")) << minimal->toStdString();

    const auto users = runTask(USP::resolve("/opt/tools/bin:/usr/bin", "/bin/bash"));
    EXPECT_EQ(users, "/opt/tools/bin:/usr/bin");
    const auto noShell = runTask(USP::resolve("/usr/bin", home.file("no-such-shell")));
    EXPECT_EQ(noShell, "/usr/bin");
}

// A real interactive login bash whose start-up file waits, reads the
// terminal or leaves a job running: it runs in a session of its own without
// a terminal, and nothing it started outlives it or its time limit.
TEST(UserSearchPath, TheLoginShellRunsAloneAndLeavesNothingBehind) {
    struct Case {
        const char* intended;
        QByteArray profile;
        bool answers; // false: it overruns its limit
        std::chrono::milliseconds limit;
    };
    // The shells that answer get room for a loaded machine; the one that
    // waits for 30 s overruns a short limit however fast the machine is.
    const Case cases[] = {
        {"waits past the limit", "sleep 30\n", false, std::chrono::milliseconds(700)},
        {"reads the terminal", "read -r line < /dev/tty\nread -r line\n", true, kWaitLimit},
        {"leaves a job running", "", true, kWaitLimit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        ScopedHome home;
        writeAll(home.file(".bash_profile"), "cut -d' ' -f6,7 /proc/$$/stat > \"$HOME/session\"\n"
                                             "sleep 1000 & echo $! > \"$HOME/job\"\n" +
                                                 c.profile +
                                                 "export PATH=\"/from/profile:$PATH\"\n");
        const auto found =
            runTask(USP::resolve("/usr/bin:/bin", "/bin/bash", c.limit), kWaitLimit + c.limit);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->startsWith("/from/profile:"), c.answers) << found->toStdString();
        // Its own session (the shell leads it), and no controlling terminal.
        const QList<QByteArray> session = readAll(home.file("session")).trimmed().split(' ');
        ASSERT_EQ(session.size(), 2);
        EXPECT_NE(session[0].toInt(), ::getsid(0));
        EXPECT_EQ(session[1], "0");
        const int job = readAll(home.file("job")).trimmed().toInt();
        ASSERT_GT(job, 0);
        EXPECT_TRUE(waitUntil([&] { return !processRuns(job); })) << "the job still runs";
    }
}

// The processes still running whose environment names `home`: what a
// lookup run with that home left behind.
QList<int> processesOf(const QString& home) {
    QList<int> found;
    const QByteArray entry = "HOME=" + QFile::encodeName(home) + '\0';
    for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = name.toInt(&number);
        if (number && processRuns(pid) && readAll("/proc/" + name + "/environ").contains(entry))
            found.append(pid);
    }
    return found;
}

// Daemons that leave the lookup's session (ssh-agent calls setsid(), and so
// does a double-forking stand-in) are ended with it, whether the shell
// answers or overruns its limit.
TEST(UserSearchPath, DaemonsTheProfileStartsAreEndedWithTheLookup) {
    if (!QFileInfo("/usr/bin/ssh-agent").isExecutable())
        GTEST_SKIP() << "needs ssh-agent";
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers ? "answers" : "overruns");
        ScopedHome home;
        writeAll(home.file(".bash_profile"),
                 QByteArray("eval \"$(/usr/bin/ssh-agent -s)\" > /dev/null\n"
                            "echo $SSH_AGENT_PID > \"$HOME/agent\"\n"
                            "setsid -f sh -c 'echo $$ > \"$HOME/daemon\"; exec sleep 1000' "
                            "< /dev/null > /dev/null 2>&1\n"
                            "until [ -s \"$HOME/daemon\" ]; do sleep 0.01; done\n") +
                     (answers ? "" : "sleep 30\n") + "export PATH=\"/from/profile:$PATH\"\n");
        const auto found =
            runTask(USP::resolve("/usr/bin:/bin", "/bin/bash", std::chrono::milliseconds(3000)));
        ASSERT_TRUE(found);
        EXPECT_EQ(found->startsWith("/from/profile:"), answers) << found->toStdString();
        const int agent = readAll(home.file("agent")).trimmed().toInt();
        const int daemon = readAll(home.file("daemon")).trimmed().toInt();
        ASSERT_GT(agent, 0);
        ASSERT_GT(daemon, 0);
        EXPECT_TRUE(waitUntil([&] { return !processRuns(agent); })) << "ssh-agent still runs";
        EXPECT_TRUE(waitUntil([&] { return !processRuns(daemon); })) << "the daemon still runs";
        EXPECT_TRUE(waitUntil([&] { return processesOf(home.path()).isEmpty(); }))
            << "left running: " << processesOf(home.path()).size();
    }
}

// ssh-agent run by a user who is not root makes its /proc files unreadable
// to that user (it turns off being traced): its end must not depend on them.
TEST(UserSearchPath, DaemonsAreEndedForAUserWhoIsNotRootToo) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "DaemonsTheProfileStartsAreEndedWithTheLookup runs as this user already";
    if (!QFileInfo("/usr/bin/setpriv").isExecutable())
        GTEST_SKIP() << "needs setpriv to run as another user";
    EXPECT_TRUE(runAsNobody("UserSearchPath.DaemonsTheProfileStartsAreEndedWithTheLookup"));
}

} // namespace
} // namespace vantle::test
