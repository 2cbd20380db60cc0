#include "discovery/process_scanner.h"
#include "appinfo/app_paths.h"
#include "platform/linux/process_table_linux.h"
#include "pty_process.h"
#include "systemtext/kernel_text.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

using namespace vantle;
using vantle::test::ProcessLaunch;
using vantle::test::PtySession;

namespace {

class ProcessFactsTest : public test::TempHomeTest {
protected:
    QString folder(const QString& name) {
        const QString path = home.file(name);
        QDir().mkpath(path);
        return path;
    }
};

} // namespace

TEST_F(ProcessFactsTest, ReadsTheFactsOfARealProcessOnAPseudoTerminal) {
    const QString cwd = folder("work/proj");
    ProcessLaunch leader{{"claude", "--resume"}, cwd, {{"CMUX_SURFACE_ID", "s-1"}, {"ODD", "b=c"}}};
    ProcessLaunch child{{"helper"}, cwd, {}};
    child.ownGroup = true;
    PtySession session(leader, {child});
    ASSERT_TRUE(session.waitUntilRunning());
    const qint32 pid = session.leader();
    const qint32 childPid = session.children().value(0);

    EXPECT_EQ(processArguments(pid), "claude --resume ");
    EXPECT_EQ(ProcessScanner::processArguments(pid), "claude --resume ");
    const auto facts = ProcessScanner::argvAndEnvironment(pid);
    EXPECT_EQ(facts.argv, (QStringList{"claude", "--resume"}));
    // Only the variables discovery needs are read, never the rest.
    EXPECT_EQ(facts.environment, (QMap<QString, QString>{{"CMUX_SURFACE_ID", "s-1"}}));
    EXPECT_EQ(ProcessTable::current().environmentVariable(pid, "ODD"), "b=c");
    EXPECT_EQ(ProcessTable::current().environmentVariable(pid, "MISSING"), std::nullopt);

    EXPECT_EQ(processCwd(pid), cwd);
    EXPECT_EQ(ProcessScanner::ttyName(pid), session.tty());
    EXPECT_TRUE(session.tty().startsWith("/dev/pts/"));
    EXPECT_EQ(ProcessScanner::ttyName(childPid), session.tty());
    EXPECT_EQ(ProcessScanner::processGroup(pid), pid);
    EXPECT_EQ(ProcessScanner::processGroup(childPid), childPid);
    EXPECT_EQ(ProcessScanner::commandName(pid), QFileInfo(PtySession::fakeAgentPath()).fileName());

    const auto rec = ProcessTable::current().record(childPid);
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(rec->parent, pid);
    EXPECT_EQ(rec->terminalForegroundGroup, pid); // the leader's group holds the terminal
    EXPECT_FALSE(rec->ended);

    const auto started = processStartDate(pid);
    ASSERT_TRUE(started.has_value());
    EXPECT_LT(std::abs(started->secsTo(QDateTime::currentDateTimeUtc())), 60);
}

// A folder removed under a running agent is still known by its own path; a
// live folder whose name really ends in " (deleted)" keeps it.
TEST_F(ProcessFactsTest, RemovedWorkingFolderKeepsItsPath) {
    const QString removed = folder("work/gone");
    const QString named = folder("work/kept (deleted)");
    PtySession inRemoved({{"claude"}, removed, {}}, {}, false);
    PtySession inNamed({{"claude"}, named, {}}, {}, false);
    ASSERT_TRUE(inRemoved.waitUntilRunning());
    ASSERT_TRUE(inNamed.waitUntilRunning());
    ASSERT_TRUE(QDir(removed).removeRecursively());

    EXPECT_EQ(processCwd(inRemoved.leader()), removed);
    EXPECT_EQ(processCwd(inNamed.leader()), named);
    ASSERT_TRUE(QDir(named).removeRecursively());
    EXPECT_EQ(processCwd(inNamed.leader()), named);
}

// A process that has ended but is not collected yet is a zombie: ended.
TEST_F(ProcessFactsTest, AnUncollectedProcessReadsAsEnded) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(test::waitUntil([&] {
        const auto rec = ProcessTable::current().record(child);
        return rec && rec->ended;
    }));
    ::waitpid(child, nullptr, 0);
}

TEST_F(ProcessFactsTest, UnreadableProcessesGiveEmptyFacts) {
    const pid_t gone = test::pidOfEndedProcess();
    for (qint32 pid : {qint32(0), qint32(-4), qint32(gone)}) {
        SCOPED_TRACE(pid);
        EXPECT_EQ(ProcessScanner::processArguments(pid), "");
        EXPECT_TRUE(ProcessScanner::argvAndEnvironment(pid).argv.isEmpty());
        EXPECT_EQ(processCwd(pid), "");
        EXPECT_EQ(processStartDate(pid), std::nullopt);
        EXPECT_EQ(ProcessScanner::processGroup(pid), -1);
        EXPECT_EQ(ProcessScanner::commandName(pid), "");
        EXPECT_EQ(ProcessScanner::ttyName(pid), "");
        EXPECT_EQ(ProcessScanner::agentHint(pid), std::nullopt);
    }

    // A process without a controlling terminal has no tty.
    PtySession detached({{"claude"}, folder("p"), {}}, {}, false);
    ASSERT_TRUE(detached.waitUntilRunning());
    EXPECT_EQ(ProcessScanner::ttyName(detached.leader()), "");
}

TEST(PseudoTerminalPathTest, AgreesWithTheKernelsNumbersForARealOne) {
    auto encode = [](unsigned major, unsigned minor) {
        return static_cast<quint32>((minor & 0xff) | (major << 8) | ((minor & ~0xffu) << 12));
    };
    // The device-number rule agrees with the numbers the kernel gives a real one.
    PtySession session({{"x"}, QDir::tempPath(), {}});
    struct stat info {};
    ASSERT_EQ(::stat(session.tty().toUtf8().constData(), &info), 0);
    EXPECT_EQ(
        KernelText::pseudoTerminalPath(encode(major(info.st_rdev), minor(info.st_rdev))),
        session.tty());
}

TEST_F(ProcessFactsTest, AgentHintsComeFromTheCommandNameAndArguments) {
    // A link named Pi gives the process that command name.
    const QString bin = folder("bin");
    ASSERT_TRUE(QFile::link(PtySession::fakeAgentPath(), bin + "/Pi"));
    struct Case {
        QStringList argv;
        QString executable;
        std::optional<QString> hint;
    };
    const QList<Case> cases{
        {{"tool", "opencode", "claude"}, {}, "openCode"},
        {{"node", "/opt/lib/openrouter/run.js"}, {}, "openRouter"},
        {{"node", "/opt/Codex/bin/run.js"}, {}, "codex"},
        {{"GEMINI"}, {}, "geminiCLI"},
        {{"x", "--with-claude"}, {}, "claudeCode"},
        {{"tool"}, bin + "/Pi", "pi"},
        {{"pi"}, {}, std::nullopt}, // only the command name can say pi
        {{"vim", "notes.txt"}, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        ProcessLaunch launch{c.argv, home.path(), {}};
        launch.executable = c.executable;
        PtySession session(launch);
        ASSERT_TRUE(session.waitUntilRunning());
        EXPECT_EQ(ProcessScanner::agentHint(session.leader()), c.hint)
            << c.argv.join(' ').toStdString();
    }
}

TEST_F(ProcessFactsTest, ExpandsFolderTitles) {
    const QString h = AppPaths::homeDirectory();
    const std::pair<QString, QString> cases[] = {
        {"~/proj", h + "/proj"}, {"/tmp/x", "/tmp/x"}, {QStringLiteral("\u2026/proj"), h + "/proj"},
        {".../a/b", h + "/a/b"}, {"my workspace", h},  {"~", h},
    };
    for (const auto& [title, path] : cases)
        EXPECT_EQ(ProcessScanner::expandPath(title), path) << title.toStdString();
    EXPECT_EQ(ProcessScanner::tmuxPath(), "/usr/bin/tmux");
}

// The table keeps each process's stat file open between reads: what it reads
// through a kept file is the process as it is now (after an exec, as a zombie),
// a process gone reads as gone, and its file is closed by the next listing.
TEST(LinuxProcessTableTest, KeptStatFilesReadTheProcessAsItIsNow) {
    const LinuxProcessTable table;
    int go[2];
    ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        if (::read(go[0], &byte, 1) == 1)
            ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    ::close(go[0]);

    const auto before = table.record(child);
    ASSERT_TRUE(before.has_value());
    EXPECT_NE(before->commandName, "sleep");
    EXPECT_FALSE(before->ended);
    EXPECT_EQ(before->parent, ::getpid());
    EXPECT_EQ(table.keptStatFiles(), 1);

    ASSERT_EQ(::write(go[1], "x", 1), 1);
    ::close(go[1]);
    EXPECT_TRUE(test::waitUntil([&] {
        const auto now = table.record(child);
        return now && now->commandName == "sleep";
    }));
    EXPECT_EQ(table.record(child)->startTicks, before->startTicks);
    EXPECT_EQ(table.keptStatFiles(), 1);

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    EXPECT_TRUE(test::waitUntil([&] {
        const auto now = table.record(child);
        return now && now->ended;
    }));
    EXPECT_TRUE(table.startTime(child).has_value());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(table.record(child).has_value());
    EXPECT_FALSE(table.startTime(child).has_value());
    EXPECT_EQ(table.keptStatFiles(), 0);

    // A process that ended unread: its file is closed by the next listing,
    // the files of the listed ones stay.
    const pid_t brief = ::fork();
    ASSERT_GE(brief, 0);
    if (brief == 0)
        ::_exit(0);
    ASSERT_TRUE(table.record(::getpid()).has_value());
    (void)table.record(brief); // kept while it runs or lingers unreaped
    ASSERT_EQ(::waitpid(brief, &status, 0), brief);
    EXPECT_FALSE(table.allPids().contains(brief));
    EXPECT_EQ(table.keptStatFiles(), 1);
}
