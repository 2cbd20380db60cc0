#include "discovery/process_scanner.h"
#include "scan_fixture.h"
#include "support/coro_test.h"

#include <QFileInfo>
#include <gtest/gtest.h>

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
}
