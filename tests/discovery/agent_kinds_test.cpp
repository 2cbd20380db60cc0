// Every row of the agent table against the real roads that find an agent: a
// stand-in agent named by the row's command, run on its own terminal.
#include "discovery/agent_kind.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/process_scanner.h"
#include "discovery/process_snapshot.h"
#include "discovery/terminal_scans.h"
#include "scan_fixture.h"
#include "support/coro_test.h"
#include "support/pty_harness.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vantle;
using vantle::test::ProcessLaunch;
using vantle::test::PtySession;
using vantle::test::reportOf;

namespace {

class AgentKindRoadsTest : public test::ScanFixture {
protected:
    // The stand-in agent under `name`, so the kernel names the process so.
    ProcessLaunch named(const QString& name, const QString& cwd) {
        const QString path = folder("bin") + "/" + name;
        QFile::link(PtySession::fakeAgentPath(), path);
        ProcessLaunch process({name}, cwd);
        process.executable = path;
        return process;
    }
};

} // namespace

TEST_F(AgentKindRoadsTest, EveryKindIsFoundByTheScansAndHintsWhereTheTableSaysSo) {
    const QString cwd = folder("proj");
    struct Started {
        const AgentKindRow& row;
        PtySession& alone;
        PtySession& underEmulator;
    };
    std::vector<Started> started;
    for (const AgentKindRow& row : kAgentKinds) {
        const QString command = QString::fromLatin1(row.command);
        PtySession& alone = start(named(command, cwd));
        PtySession& underEmulator = start(named("kitty", cwd), {named(command, cwd)});
        started.push_back({row, alone, underEmulator});
    }
    // Unpadded: so many padded processes would pass the terminal scans' limits.
    const QList<ProcessInfo> agents =
        ProcessScanner::scanAgentProcessesNow(ProcessSnapshot(view_));
    const QList<ProcessInfo> shells = ProcessScanner::scanTerminalShells(view_);
    for (const Started& s : started) {
        SCOPED_TRACE(s.row.command);
        const QString name = QString::fromLatin1(s.row.name);
        const ProcessInfo* agent = reportOf(agents, s.alone.leader());
        ASSERT_TRUE(agent) << "the process scan";
        EXPECT_EQ(agent->kind.kind(), s.row.kind);
        EXPECT_EQ(agent->kind.rawValue(), name);
        EXPECT_EQ(agent->name, QString::fromLatin1(s.row.scanWord) + QStringLiteral(" \u00b7 proj"))
            << "the process scan's session name";
        EXPECT_EQ(ProcessScanner::agentHintInDescendants(s.alone.leader()), name);
        EXPECT_EQ(ProcessScanner::ttyForegroundAgentPID(s.alone.tty(), view_), s.alone.leader())
            << "the terminal tab scan's foreground probe";
        ASSERT_EQ(s.underEmulator.children().size(), 1);
        EXPECT_TRUE(reportOf(shells, s.underEmulator.children().first()))
            << "the terminal emulator scan";
        const std::optional<QString> cmux =
            ProcessCmuxAgentScan::agentKind({"/usr/bin/" + QString::fromLatin1(s.row.command)});
        EXPECT_EQ(cmux, s.row.cmuxOrder > 0 ? std::optional(name) : std::nullopt);
        if (s.row.cmuxSign) {
            // Under another program name, by its sign alone.
            EXPECT_EQ(ProcessCmuxAgentScan::agentKind(
                          {"/usr/bin/node", "/opt/x" + QString::fromLatin1(s.row.cmuxSign)}),
                      std::optional(name))
                << "the cmux surface scan's sign";
        }
    }
    EXPECT_EQ(ProcessCmuxAgentScan::agentKind({"/usr/bin/node", "/opt/x/cli.js"}), std::nullopt);
}

// The kind of every case of ProcessKind: an agent's with its row, or one of
// the others; and a kind name no agent has stays no agent's.
TEST(AgentKindTable, EveryCaseTakesOneRoadAndEveryNameReadsBack) {
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(kindRoad(row.kind), KindRoad::agent);
        EXPECT_EQ(agentKindRow(row.kind), &row);
        EXPECT_EQ(rawValue(row.kind), QString::fromLatin1(row.name));
        EXPECT_EQ(agentKindFromRaw(QString::fromLatin1(row.name)), row.kind);
    }
    // Of the others, only a cmux surface's session runs an agent, so only its
    // name reads back.
    const struct {
        AgentKind kind;
        const char* name;
        AgentKind fromName;
    } others[] = {{AgentKind::tmux, "tmux", AgentKind::unknown},
                  {AgentKind::cmux, "cmux", AgentKind::cmux},
                  {AgentKind::shell, "shell", AgentKind::unknown},
                  {AgentKind::terminal, "terminal", AgentKind::unknown},
                  {AgentKind::unknown, "unknown", AgentKind::unknown}};
    for (const auto& [kind, name, fromName] : others) {
        SCOPED_TRACE(name);
        EXPECT_NE(kindRoad(kind), KindRoad::agent);
        EXPECT_EQ(agentKindRow(kind), nullptr);
        EXPECT_EQ(rawValue(kind), QString::fromLatin1(name));
        EXPECT_EQ(agentKindFromRaw(QString::fromLatin1(name)), fromName);
    }
    EXPECT_EQ(agentKindFromRaw(QStringLiteral("CMUX")), AgentKind::unknown);
    const auto noCase = AgentKind(int(AgentKind::unknown) + 1);
    EXPECT_EQ(kindRoad(noCase), KindRoad::unknown);
    EXPECT_EQ(rawValue(noCase), QStringLiteral("unknown"));
    for (const AgentHintWord& hint : kHintOnlyWords)
        EXPECT_EQ(agentKindFromRaw(QString::fromLatin1(hint.name)), AgentKind::unknown)
            << "a hint-only word names no agent kind";
}

// A hint-only word is searched for inside a process's argument text in its
// place among the rows' words, and names what it hints.
TEST_F(AgentKindRoadsTest, HintOnlyWordsAreHintedInTheirPlace) {
    const QString cwd = folder("proj");
    for (const AgentHintWord& hint : kHintOnlyWords) {
        SCOPED_TRACE(hint.word);
        ProcessLaunch launch = named("node", cwd);
        launch.argv.append("/opt/" + QString::fromLatin1(hint.word) + "/cli.js");
        PtySession& alone = start(launch);
        EXPECT_EQ(ProcessScanner::agentHintInDescendants(alone.leader()),
                  QString::fromLatin1(hint.name));
        // Where its rank puts it: a row's word ranked after it loses to it, one
        // ranked before it wins.
        for (const AgentKindRow& row : kAgentKinds) {
            if (!row.wordInText)
                continue;
            SCOPED_TRACE(row.command);
            ProcessLaunch both = named("node", cwd);
            both.argv.append({"/opt/" + QString::fromLatin1(hint.word) + "/cli.js",
                              QString::fromLatin1(row.command)});
            PtySession& process = start(both);
            EXPECT_EQ(ProcessScanner::agentHintInDescendants(process.leader()),
                      QString::fromLatin1(row.hintRank < hint.rank ? row.name : hint.name));
        }
    }
}

// ptw is C and keeps its own list of agent words: it names in its manifest
// the kinds the table says it names, and no other.
TEST_F(AgentKindRoadsTest, PtwNamesTheKindsTheTableSaysItNames) {
    const QString sessions = home.file(".vantle/sessions");
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.command);
        test::PtyHarness term;
        test::PtySpawnOptions options;
        options.program = PTW_PATH;
        options.args = {"/bin/sh", "-c", "echo ready; read x", row.command};
        ASSERT_TRUE(term.spawn(options)) << term.error();
        ASSERT_TRUE(term.waitForText("ready")) << term.output();
        const QStringList manifests = QDir(sessions).entryList({"*.json"}, QDir::Files);
        ASSERT_EQ(manifests.size(), 1);
        QFile file(sessions + "/" + manifests.first());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QJsonObject manifest = QJsonDocument::fromJson(file.readAll()).object();
        EXPECT_EQ(manifest.value("agent_kind").toString(),
                  row.ptwNamed ? QString::fromLatin1(row.name) : QStringLiteral("shell"));
        file.close();
        ASSERT_TRUE(term.write("\n"));
        ASSERT_TRUE(term.waitExit());
        ASSERT_TRUE(test::waitUntil(
            [&] { return QDir(sessions).entryList({"*.json"}, QDir::Files).isEmpty(); }))
            << "the ended wrapper's manifest stayed";
    }
}
