#include "discovery/process_scanner.h"
#include "discovery/process_snapshot.h"
#include "discovery/ptw_manifests.h"
#include "scan_fixture.h"
#include "support/coro_test.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <gtest/gtest.h>

#include <functional>

#include <signal.h>

using namespace vantle;
using vantle::test::ProcessLaunch;
using vantle::test::PtySession;
using vantle::test::reportOf;

namespace {

class AgentScanTest : public test::ScanFixture {
protected:
    QList<ProcessInfo> scan() {
        return test::runTask(ProcessScanner::scanAgentProcesses()).value_or(QList<ProcessInfo>{});
    }
    QString lastComponent(const QString& path) { return QFileInfo(path).fileName(); }
};

} // namespace

TEST_F(AgentScanTest, DropsWrappersBackgroundAndOneShotRuns) {
    const QString cwd = folder("proj");
    struct Case {
        QStringList argv;
        bool reported;
    };
    const QList<Case> cases{
        {{"claude", "--resume"}, true},
        {{"/usr/local/bin/claude"}, true},
        {{"claude", "-pp"}, true},
        {{"claude", "-p", "fix the bug"}, false},
        {{"claude", "fix", "--print"}, false},
        {{"claude", "--output-format", "json"}, false},
        {{"codex", "--bg-spare"}, false},
        {{"codex", "--bg-pty-host"}, false},
        {{"opencode", "--bg-worker"}, false},
        {{"opencode", "daemon", "run"}, false},
        {{"ptw", "claude", "--resume"}, false},
        {{"vim", "claude.md"}, false},
    };
    std::vector<PtySession*> started;
    for (const Case& c : cases)
        started.push_back(&start({c.argv, cwd}));
    const QList<ProcessInfo> reports = scan();
    for (size_t i = 0; i < started.size(); ++i)
        EXPECT_EQ(reportOf(reports, started[i]->leader()) != nullptr, cases[i].reported)
            << cases[i].argv.join(' ').toStdString();
    EXPECT_EQ(reports.size(), 3);
}

TEST_F(AgentScanTest, ReportsKindNameKeyAndHintOfEachAgent) {
    const QString cwd = folder("work/proj");
    struct Case {
        QStringList argv;
        ProcessKind kind;
        QString name;
    };
    const QList<Case> cases{
        {{"node", "/usr/local/lib/node_modules/.bin/codex"},
         ProcessKind::codex(cwd),
         "codex · proj"},
        {{"claude"}, ProcessKind::claudeCode(cwd), "Claude · proj"},
        {{"codex", "--config", "/etc/claude"}, ProcessKind::claudeCode(cwd), "Claude · proj"},
        {{"OpenCode"}, ProcessKind::openCode(cwd), "openCode · proj"},
        {{"aider", "--model", "gpt-4o"}, ProcessKind::aider("gpt-4o", cwd), "aider · proj"},
        {{"aider"}, ProcessKind::aider("claude-sonnet-4-6", cwd), "aider · proj"},
        {{"gemini"}, ProcessKind::geminiCLI("gemini-2.5-pro"), "geminiCLI · proj"},
        {{"gemini", "-m", "gemini-3-pro"},
         ProcessKind::geminiCLI("gemini-3-pro"),
         "geminiCLI · proj"},
        {{"pi"}, ProcessKind::pi(cwd), "pi · proj"},
        {{"hermes"}, ProcessKind::hermes(cwd), "hermes · proj"},
        {{"openclaw"}, ProcessKind::openClaw(cwd), "openClaw · proj"},
    };
    std::vector<PtySession*> started;
    for (const Case& c : cases)
        started.push_back(&start({c.argv, cwd}));
    const QList<ProcessInfo> reports = scan();
    for (size_t i = 0; i < started.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.argv.join(' ').toStdString());
        const ProcessInfo* info = reportOf(reports, started[i]->leader());
        ASSERT_NE(info, nullptr);
        const QString tty = started[i]->tty();
        EXPECT_EQ(info->kind, c.kind);
        EXPECT_EQ(info->name, c.name);
        EXPECT_EQ(info->stableKey,
                  "agent:" + c.kind.rawValue() + ":" + lastComponent(tty) + ":" + cwd);
        EXPECT_EQ(info->agentHint, c.kind.rawValue());
        EXPECT_EQ(info->tty, tty);
        EXPECT_EQ(info->cwd, cwd);
        EXPECT_EQ(info->cmdline, c.argv.join(' '));
        EXPECT_EQ(info->host, std::nullopt);
        EXPECT_EQ(info->cmuxSurfaceID, std::nullopt);
    }
}

TEST_F(AgentScanTest, ReportsOneAgentPerTerminalPreferringTheForegroundGroup) {
    const QString cwd = folder("proj");
    // A tool of claude started codex in its own group, which now holds the terminal.
    ProcessLaunch foregroundChild{{"codex"}, cwd};
    foregroundChild.ownGroup = true;
    foregroundChild.foreground = true;
    PtySession& toolRun = start({{"claude"}, cwd}, {foregroundChild});

    // The same without the terminal changing hands: claude keeps the foreground.
    ProcessLaunch backgroundChild{{"codex"}, cwd};
    backgroundChild.ownGroup = true;
    PtySession& plain = start({{"claude"}, cwd}, {backgroundChild});

    // A shell in the foreground and two agents in background groups: the lower pid wins.
    ProcessLaunch first{{"codex"}, cwd};
    first.ownGroup = true;
    ProcessLaunch second{{"aider"}, cwd};
    second.ownGroup = true;
    PtySession& shell = start({{"bash"}, cwd}, {first, second});

    const QList<ProcessInfo> reports = scan();
    EXPECT_EQ(reports.size(), 3);
    EXPECT_NE(reportOf(reports, toolRun.children()[0]), nullptr);
    EXPECT_EQ(reportOf(reports, toolRun.leader()), nullptr);
    EXPECT_NE(reportOf(reports, plain.leader()), nullptr);
    EXPECT_EQ(reportOf(reports, plain.children()[0]), nullptr);
    const qint32 lowest = std::min(shell.children()[0], shell.children()[1]);
    const ProcessInfo* winner = reportOf(reports, lowest);
    ASSERT_NE(winner, nullptr);
    EXPECT_EQ(winner->tty, shell.tty());
}

TEST_F(AgentScanTest, SkipsAgentsWithoutTerminalOrInTheRootFolder) {
    const QString cwd = folder("proj");
    PtySession& detached = start({{"claude"}, cwd}, {}, false);
    PtySession& atRoot = start({{"claude"}, "/"});
    PtySession& normal = start({{"claude"}, cwd});
    const QList<ProcessInfo> reports = scan();
    EXPECT_EQ(reportOf(reports, detached.leader()), nullptr);
    EXPECT_EQ(reportOf(reports, atRoot.leader()), nullptr);
    EXPECT_NE(reportOf(reports, normal.leader()), nullptr);
}

TEST_F(AgentScanTest, CmuxSurfaceAgentsAreReportedOnlyWhenWrapped) {
    const QString cwd = folder("proj");
    PtySession& bare = start({{"claude"}, cwd, {{"CMUX_SURFACE_ID", "abc-1"}}});
    PtySession& wrapped = start({{"claude"}, cwd, {{"CMUX_SURFACE_ID", "abc-2"}}});
    writeManifest("100-1", wrapped.tty(), wrapped.leader());

    const QList<ProcessInfo> reports = scan();
    EXPECT_EQ(reportOf(reports, bare.leader()), nullptr);
    const ProcessInfo* info = reportOf(reports, wrapped.leader());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->cmuxSurfaceID, "abc-2");
}

TEST_F(AgentScanTest, FindsTheAgentHintAmongDescendants) {
    const QString cwd = folder("proj");
    // The shell's grandchild runs codex; its other child runs nothing. The
    // intermediate bash names no agent on its own command line.
    ProcessLaunch viaSubshell{{"bash", "-c", R"(exec -a "$AGENT_NAME" "$FAKE" & wait)"},
                              cwd,
                              {{"AGENT_NAME", "codex"}, {"FAKE", PtySession::fakeAgentPath()}}};
    viaSubshell.executable = "/bin/bash";
    PtySession& shell = start({{"zsh"}, cwd}, {{{"vim"}, cwd}, viaSubshell});
    ASSERT_TRUE(test::waitUntil(
        [&] { return ProcessScanner::agentHintInDescendants(shell.leader()).has_value(); }));
    EXPECT_EQ(ProcessScanner::agentHintInDescendants(shell.leader()), "codex");

    PtySession& agent = start({{"claude"}, cwd}, {{{"codex"}, cwd}});
    EXPECT_EQ(ProcessScanner::agentHintInDescendants(agent.leader()), "claudeCode");

    PtySession& quiet = start({{"zsh"}, cwd}, {{{"vim"}, cwd}});
    EXPECT_EQ(ProcessScanner::agentHintInDescendants(quiet.leader()), std::nullopt);
    EXPECT_EQ(ProcessScanner::agentHintInDescendants(0), std::nullopt);

    // Every pane at once, over one snapshot, finds what each alone finds.
    const auto pane = [](const char* key, qint32 pid) {
        ProcessInfo info;
        info.stableKey = key;
        info.pid = pid;
        return info;
    };
    const QHash<QString, QString> hints = ProcessScanner::agentHintsInPanes(
        {pane("shell", shell.leader()), pane("agent", agent.leader()),
         pane("quiet", quiet.leader()), pane("none", 0)},
        ProcessSnapshot(ProcessTable::current()));
    const QHash<QString, QString> expected{{"shell", "codex"}, {"agent", "claudeCode"}};
    EXPECT_EQ(hints, expected);
}

namespace {

// Another table's processes, with one pid shown as a later run: its start,
// the place of its arguments, its name and its arguments as set.
class LaterRunTable final : public ProcessTable {
public:
    explicit LaterRunTable(const ProcessTable& base) : base_(base) {}
    QList<qint32> allPids() const override { return base_.allPids(); }
    QStringList arguments(qint32 pid) const override {
        return pid == pid_ && arguments_ ? *arguments_ : base_.arguments(pid);
    }
    std::optional<QString> environmentVariable(qint32 pid, const QString& name) const override {
        return base_.environmentVariable(pid, name);
    }
    QString workingDirectory(qint32 pid) const override { return base_.workingDirectory(pid); }
    std::optional<ProcessRecord> record(qint32 pid) const override {
        auto record = base_.record(pid);
        if (record && pid == pid_)
            change_(*record);
        return record;
    }
    std::optional<QDateTime> startTime(qint32 pid) const override { return base_.startTime(pid); }

    void showAs(qint32 pid, std::function<void(ProcessRecord&)> change, QStringList arguments) {
        pid_ = pid;
        change_ = std::move(change);
        arguments_ = std::move(arguments);
    }

private:
    const ProcessTable& base_;
    qint32 pid_ = 0;
    std::function<void(ProcessRecord&)> change_;
    std::optional<QStringList> arguments_;
};

} // namespace

// A process's arguments are read once per run of a program: a later scan
// goes by what was read, until the pid is another process's or the process
// runs a new program.
TEST_F(AgentScanTest, ArgumentsAreReadAgainOnlyForAnotherRunUnderThePid) {
    const QString cwd = folder("proj");
    struct Case {
        const char* what;
        std::function<void(ProcessRecord&)> change;
        bool readAgain;
    };
    const Case cases[] = {
        {"the same run", [](ProcessRecord&) {}, false},
        {"a pid reused", [](ProcessRecord& r) { r.startTicks += 1; }, true},
        {"a new program of the same name", [](ProcessRecord& r) { r.argumentsAt += 4096; }, true},
        {"a new program of another name", [](ProcessRecord& r) { r.commandName = "vim"; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaterRunTable table(padded_);
        ProcessTable::setCurrent(&table);
        const auto restore = qScopeGuard([this] { ProcessTable::setCurrent(&padded_); });
        const PtySession& agent = start({{"claude"}, cwd});
        ASSERT_NE(reportOf(scan(), agent.leader()), nullptr);
        ASSERT_NE(ProcessTable::current().record(agent.leader())->startTicks, 0u);
        table.showAs(agent.leader(), c.change, {"vim", "notes"});
        EXPECT_EQ(reportOf(scan(), agent.leader()) == nullptr, c.readAgain);
        EXPECT_EQ(ProcessScanner::scannedArguments(agent.leader()),
                  c.readAgain ? "vim notes" : "claude");
    }
}

// A real exec under the same pid, to a program of the same name, is seen.
TEST_F(AgentScanTest, AProgramExecutedUnderTheSamePidIsSeen) {
    const QString cwd = folder("proj");
    const QString go = home.file("go");
    ProcessLaunch later{{"bash", "-c",
                         R"(while [ ! -e "$GO" ]; do sleep 0.02; done; exec -a claude bash -c 'read x')"},
                        cwd,
                        {{"GO", go}}};
    later.executable = "/bin/bash";
    const PtySession& session = start(later);
    EXPECT_EQ(reportOf(scan(), session.leader()), nullptr);
    QFile(go).open(QIODevice::WriteOnly);
    EXPECT_TRUE(test::waitUntil([&] { return reportOf(scan(), session.leader()) != nullptr; }));
    EXPECT_EQ(ProcessScanner::scannedArguments(session.leader()), "claude -c read x");
}

// A wrapper's child read between its fork and its exec (it takes a session
// and a terminal of its own, then runs the agent): the pass's record still
// shows the wrapper's program and terminal, which the agent never runs on,
// though its arguments are read after the exec. The pass leaves it to the
// next one, which finds it on its own terminal.
TEST_F(AgentScanTest, AWrappersChildReadBeforeItsExecWaitsForTheNextPass) {
    const QString cwd = folder("proj");
    const QString go = home.file("go");
    ProcessLaunch wrapper{{"ptw", "-c", R"(
import fcntl, os, termios, time
if os.fork() == 0:
    while not os.path.exists(os.environ["GO"]):
        time.sleep(0.02)
    os.setsid()
    master, slave = os.openpty()
    os.set_inheritable(master, True)
    fcntl.ioctl(slave, termios.TIOCSCTTY, 0)
    for fd in (0, 1, 2):
        os.dup2(slave, fd)
    os.execv(os.environ["AGENT"], ["claude"])
while True:
    time.sleep(60)
)"},
                          cwd,
                          {{"GO", go}, {"AGENT", PtySession::fakeAgentPath()}}};
    wrapper.executable = "/usr/bin/python3";
    const PtySession& session = start(wrapper);
    const ProcessTable& table = ProcessTable::current();
    qint32 pid = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        for (qint32 p : table.allPids())
            if (const auto r = table.record(p); p > 0 && r && r->parent == session.leader())
                pid = p;
        return pid > 0;
    }));
    // Gone with the test: it left the wrapper's session.
    const auto end = qScopeGuard([pid] { ::kill(pid, SIGKILL); });

    ProcessSnapshot pass(table);
    const std::optional<ProcessRecord> before = pass.record(pid);
    ASSERT_TRUE(before);
    ASSERT_EQ(before->terminal, session.tty());
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(test::waitUntil([&] {
        const auto now = table.record(pid);
        return now && !now->terminal.isEmpty() && now->terminal != session.tty() &&
               table.arguments(pid) == QStringList{"claude"};
    }));

    EXPECT_EQ(reportOf(ProcessScanner::scanAgentProcessesNow(pass), pid), nullptr)
        << "an agent on the wrapper's terminal";
    const QList<ProcessInfo> nextPass = scan();
    const ProcessInfo* next = reportOf(nextPass, pid);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->tty, table.record(pid)->terminal);
}

// ptw writes its manifest just after its command's exec. An agent seen before
// the manifest waits one pass, so that it is first listed with the wrapper's
// mirror and never read first from the terminal around the wrapper; one whose
// wrapper writes no manifest at all waits that once. With the manifest there,
// the first pass lists it.
TEST_F(AgentScanTest, AnAgentUnderAWrapperWithNoManifestYetWaitsOnePass) {
    const QString cwd = folder("proj");
    const QString agent = folder("bin") + "/claude";
    ASSERT_TRUE(QFile::link(PtySession::fakeAgentPath(), agent));
    const ProcessTable& table = ProcessTable::current();
    const auto agentOf = [&](const PtySession& wrapper) {
        qint32 pid = 0;
        test::waitUntil([&] {
            for (qint32 p : table.allPids())
                if (const auto r = table.record(p); p > 0 && r && r->parent == wrapper.leader() &&
                                                   table.arguments(p) == QStringList{agent})
                    pid = p;
            return pid > 0;
        });
        return pid;
    };

    // A home of its own with no room for a sessions folder: no manifest.
    ProcessLaunch unnamed{{"ptw", agent}, cwd, {{"HOME", home.file("none/such")}}};
    unnamed.executable = PTW_PATH;
    const PtySession& bare = start(unnamed);
    const qint32 bareAgent = agentOf(bare);
    ASSERT_GT(bareAgent, 0);
    EXPECT_EQ(reportOf(scan(), bareAgent), nullptr) << "listed before its wrapper could name it";
    const QList<ProcessInfo> next = scan();
    ASSERT_NE(reportOf(next, bareAgent), nullptr) << "held back more than once";
    EXPECT_NE(reportOf(next, bareAgent)->tty, bare.tty()) << "on the wrapper's own terminal";

    ProcessLaunch named{{"ptw", agent}, cwd};
    named.executable = PTW_PATH;
    const PtySession& wrapped = start(named);
    const qint32 wrappedAgent = agentOf(wrapped);
    ASSERT_GT(wrappedAgent, 0);
    ASSERT_TRUE(test::waitUntil([&] {
        return !ProcessScanner::readPtwManifests(table).isEmpty();
    }));
    EXPECT_NE(reportOf(scan(), wrappedAgent), nullptr) << "its manifest is there";
}
