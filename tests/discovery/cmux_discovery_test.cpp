// The cmux agent scan and the cmux surface scan (with a stand-in for the
// socket client), and the Claude process map.
#include "discovery/agent_kind_names.h"
#include "discovery/agent_session.h"
#include "discovery/claude_process_map.h"
#include "discovery/cmux_agent_scan.h"
#include "discovery/cmux_surfaces.h"
#include "runtime/work_under_way.h"
#include "scan_fixture.h"
#include "support/coro_test.h"
#include "support/platform/scoped_process_table.h"

#include <QSemaphore>

#include <gtest/gtest.h>

using namespace vantle;
using vantle::test::ProcessLaunch;

namespace {

const QString kSurfaceA = "0A1B2C3D-1111-4222-8333-444455556666";
const QString kSurfaceB = "0A1B2C3D-1111-4222-8333-777788889999";
const QString kSurfaceC = "0A1B2C3D-1111-4222-8333-AAAABBBBCCCC";

QMap<QString, QString> inSurface(const QString& surface) {
    return {{"CMUX_SURFACE_ID", surface}};
}

TEST(CmuxAgentKind, FromArguments) {
    const QList<std::pair<QStringList, std::optional<QString>>> cases{
        {{"claude", "--resume"}, "claudeCode"},
        {{"/usr/local/bin/claude"}, "claudeCode"},
        {{"Claude"}, std::nullopt},
        {{"node", "/opt/tools/codex/bin/codex.js"}, "codex"},
        {{"codex", "--session-id", "x"}, "claudeCode"},
        {{"/opt/codex/"}, "codex"},
        {{"aider", "--model", "gpt-4o"}, "aider"},
        {{"opencode"}, "openCode"},
        {{"gemini"}, "geminiCLI"},
        {{"zsh"}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& [argv, kind] : cases)
        EXPECT_EQ(ProcessCmuxAgentScan::agentKind(argv), kind) << argv.join(' ').toStdString();
}

class CmuxAgentScanTest : public test::ScanFixture {
protected:
    ManualClock clock;
    ScopedClock useClock{clock};
};

TEST_F(CmuxAgentScanTest, LowestAgentPidOfASurfaceWinsAndCaseDoesNotMatter) {
    const QString cwd = folder("api");
    // Claude and a codex child share a surface: the lower pid wins.
    auto& session = start({{"claude"}, cwd, inSurface(kSurfaceA.toLower())},
                          {ProcessLaunch({"codex"}, cwd, inSurface(kSurfaceA))});
    start({{"zsh"}, cwd, inSurface(kSurfaceB)});
    start({{"claude"}, cwd}); // no surface: not a cmux agent

    ProcessCmuxAgentScan scan;
    ASSERT_TRUE(test::runTask(scan.refresh()));
    const auto agent = scan.agent(kSurfaceA.toLower());
    ASSERT_TRUE(agent);
    const qint32 lowest = std::min<qint32>(session.leader(), session.children().first());
    EXPECT_EQ(agent->pid, lowest);
    EXPECT_EQ(agent->kindName, lowest == session.leader() ? "claudeCode" : "codex");
    EXPECT_EQ(agent->workingDirectory, cwd);
    EXPECT_FALSE(scan.agent(kSurfaceB)) << "a shell is no agent";
    EXPECT_EQ(scan.scans(), 1);
}

TEST_F(CmuxAgentScanTest, RescansOnlyAfterItsTimeToLive) {
    const QString cwd = folder("api");
    start({{"zsh"}, cwd}); // an empty table would count as unreadable
    ProcessCmuxAgentScan scan;
    ASSERT_TRUE(test::runTask(scan.refreshIfStale()));
    EXPECT_FALSE(scan.agent(kSurfaceA));
    auto& agent = start({{"claude"}, cwd, inSurface(kSurfaceA)});

    clock.advance(std::chrono::milliseconds(2500));
    ASSERT_TRUE(test::runTask(scan.refreshIfStale()));
    EXPECT_EQ(scan.scans(), 1) << "exactly the time to live is not stale";
    EXPECT_FALSE(scan.agent(kSurfaceA));

    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(test::runTask(scan.refreshIfStale()));
    EXPECT_EQ(scan.scans(), 2);
    ASSERT_TRUE(scan.agent(kSurfaceA));
    EXPECT_EQ(scan.agent(kSurfaceA)->pid, agent.leader());

    // A stale lookup answers at once and walks in the background.
    agent.stop();
    clock.advance(std::chrono::seconds(3));
    EXPECT_TRUE(scan.agent(kSurfaceA));
    ASSERT_TRUE(test::waitUntil([&] { return scan.scans() == 3; }));
    EXPECT_FALSE(scan.agent(kSurfaceA));
}

TEST_F(CmuxAgentScanTest, AnAgentKindNameAsksAScanThatIsStaleFirst) {
    const QString cwd = folder("api");
    start({{"zsh"}, cwd}); // an empty table would count as unreadable
    auto& codex = start({{"codex"}, cwd, inSurface(kSurfaceA)});
    ProcessInfo info;
    info.kind = ProcessKind::cmux("ws", kSurfaceA.toLower());
    info.stableKey = "cmux:a";
    info.cwd = cwd;
    const auto session = std::make_shared<AgentSession>(info, false);
    ProcessCmuxAgentScan scan;

    // The very first lookup already knows the surface's agent.
    EXPECT_EQ(test::runTask(currentAgentKindName(session, scan)), "codex");
    EXPECT_EQ(test::runTask(currentAgentKindName(session, scan)), "codex");
    EXPECT_EQ(scan.scans(), 1) << "a scan within its time to live is not walked again";

    codex.stop();
    clock.advance(std::chrono::seconds(3));
    EXPECT_EQ(test::runTask(currentAgentKindName(session, scan)), "claudeCode");
    EXPECT_EQ(scan.scans(), 2);
}

// Stands in for the cmux socket client: workspaces and surfaces as told.
class ListedCmux final : public CmuxListing {
public:
    bool socketExists() const override { return exists; }
    QCoro::Task<QList<CmuxWorkspace>> listWorkspaces() override {
        ++listings;
        co_return workspaces;
    }
    QCoro::Task<QStringList> listSurfaces(QString workspace) override {
        co_return surfaces.value(workspace);
    }
    bool accessDenied() const override { return denied; }

    bool exists = true;
    bool denied = false;
    int listings = 0;
    QList<CmuxWorkspace> workspaces;
    QMap<QString, QStringList> surfaces;
};

TEST_F(CmuxAgentScanTest, WorkspacesBecomeAgentOrShellReports) {
    const QString cwd = folder("api");
    auto& claude = start({{"claude"}, cwd, inSurface(kSurfaceC.toLower())});
    auto client = std::make_shared<ListedCmux>();
    client->workspaces = {
        {"WS-1", "api"}, {"WS-2", "~/work/api"}, {"WS-3", "done \u2733 now"}, {"WS-4", "empty"}};
    client->surfaces = {{"WS-1", {kSurfaceA, kSurfaceB, kSurfaceC.toLower()}},
                        {"WS-2", {kSurfaceB}},
                        {"WS-3", {kSurfaceA}}};
    CmuxSurfaceScanner scanner(client, std::make_shared<ProcessCmuxAgentScan>());
    const auto scan = test::runTask(scanner.scan());
    ASSERT_TRUE(scan);
    ASSERT_EQ(scan->reports.size(), 3);

    const ProcessInfo& api = scan->reports[0];
    EXPECT_EQ(api.stableKey, "cmux:WS-1:" + kSurfaceC.toLower());
    EXPECT_EQ(api.kind, ProcessKind::cmux("WS-1", kSurfaceC.toLower()));
    EXPECT_EQ(api.name, "api");
    EXPECT_EQ(api.pid, claude.leader());
    EXPECT_EQ(api.agentHint, "claudeCode");
    EXPECT_EQ(api.cwd, cwd);
    EXPECT_EQ(api.cmdline, "cmux WS-1 " + kSurfaceC.toLower());

    const ProcessInfo& shell = scan->reports[1];
    EXPECT_EQ(shell.stableKey, "cmux:WS-2:" + kSurfaceB);
    EXPECT_EQ(shell.kind, ProcessKind::shell("cmux"));
    EXPECT_EQ(shell.name, "Shell \u00b7 ~/work/api");
    EXPECT_EQ(shell.pid, 0);
    EXPECT_EQ(shell.cwd, home.path() + "/work/api");
    EXPECT_FALSE(shell.agentHint);

    // A status glyph after other text still marks an agent's workspace.
    const ProcessInfo& busy = scan->reports[2];
    EXPECT_EQ(busy.kind, ProcessKind::cmux("WS-3", kSurfaceA));
    EXPECT_EQ(busy.pid, 0);
    EXPECT_FALSE(busy.agentHint);
    EXPECT_EQ(busy.cwd, home.path());

    client->denied = true;
    client->exists = false;
    const auto none = test::runTask(scanner.scan());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->reports.isEmpty());
    EXPECT_EQ(client->listings, 1) << "no socket file: cmux is not asked";
    EXPECT_TRUE(scanner.accessDenied());
}

// A process table of made-up processes, for the rules that turn on start
// times, which real processes started by a test cannot be given.
class MadeUpTable final : public ProcessTable {
public:
    struct Process {
        QStringList argv;
        QString surface;
        QString cwd;
        qint64 started = 0;
    };
    QMap<qint32, Process> processes;

    QList<qint32> allPids() const override { return processes.keys(); }
    QStringList arguments(qint32 pid) const override { return processes.value(pid).argv; }
    std::optional<QString> environmentVariable(qint32 pid, const QString& name) const override {
        const QString surface = processes.value(pid).surface;
        if (name != "CMUX_SURFACE_ID" || surface.isEmpty())
            return std::nullopt;
        return surface;
    }
    QString workingDirectory(qint32 pid) const override { return processes.value(pid).cwd; }
    std::optional<ProcessRecord> record(qint32) const override { return std::nullopt; }
    std::optional<QDateTime> startTime(qint32 pid) const override {
        return QDateTime::fromSecsSinceEpoch(processes.value(pid).started, Qt::UTC);
    }
};

const QString kX = "aaaaaaaa-0000-4000-8000-00000000000a";
const QString kY = "bbbbbbbb-0000-4000-8000-00000000000b";

TEST(ClaudeProcessMapWalk, OneConversationPerSurface) {
    struct Case {
        const char* intended;
        QMap<qint32, MadeUpTable::Process> processes;
        std::optional<ClaudeProcessMap::Entry> entry;
    };
    const QList<Case> cases{
        {"the process started later holds the surface",
         {{10, {{"claude", "--session-id", kX}, kSurfaceA, "/a", 100}},
          {11, {{"claude", "--session-id=" + kY}, kSurfaceA, "/b", 101}}},
         ClaudeProcessMap::Entry{kY, "/b"}},
        {"a wrapper and its claude: one conversation, the later one's cwd",
         {{10, {{"ptw", "claude", "--session-id", kX}, kSurfaceA, "/wrapper", 100}},
          {11, {{"claude", "--session-id", kX}, kSurfaceA, "/claude", 101}}},
         ClaudeProcessMap::Entry{kX, "/claude"}},
        {"same second: the first in pid order stays",
         {{10, {{"ptw", "claude", "--session-id", kX}, kSurfaceA, "/first", 100}},
          {11, {{"claude", "--session-id", kX}, kSurfaceA, "/second", 100}}},
         ClaudeProcessMap::Entry{kX, "/first"}},
        {"a conversation resumed under a new id is over, however late it started",
         {{10, {{"claude", "--session-id", kX}, kSurfaceA, "/a", 200}},
          {11,
           {{"claude", "--resume", "/h/.claude/projects/p/" + kX + ".jsonl", "--session-id", kY},
            kSurfaceA,
            "/b",
            100}}},
         ClaudeProcessMap::Entry{kY, "/b"}},
        {"upper-case ids are stored lower-case",
         {{10, {{"claude", "--session-id", kX.toUpper()}, kSurfaceA.toLower(), "/a", 1}}},
         ClaudeProcessMap::Entry{kX, "/a"}},
        {"no surface variable, no entry",
         {{10, {{"claude", "--session-id", kX}, "", "/a", 1}}},
         std::nullopt},
        {"a surface value that is no id, no entry",
         {{10, {{"claude", "--session-id", kX}, "not-a-surface", "/a", 1}}},
         std::nullopt},
        {"a session id too short, no entry",
         {{10, {{"claude", "--session-id", "abc"}, kSurfaceA, "/a", 1}}},
         std::nullopt},
    };
    for (const Case& c : cases) {
        MadeUpTable table;
        table.processes = c.processes;
        const auto cache = ClaudeProcessMap::scanNow(table);
        ASSERT_TRUE(cache) << c.intended;
        const auto found = cache->constFind(kSurfaceA.toUpper());
        EXPECT_EQ(found == cache->cend() ? std::nullopt : std::optional(*found), c.entry)
            << c.intended;
    }
    EXPECT_FALSE(ClaudeProcessMap::scanNow(MadeUpTable{})) << "an empty listing keeps the cache";
}

TEST(ClaudeProcessMapLookups, TimeToLiveClaimsAndSessionIds) {
    ManualClock clock;
    ScopedClock useClock(clock);
    MadeUpTable table;
    table.processes = {{10, {{"claude", "--session-id", kX}, kSurfaceA, "/a", 1}},
                       {11, {{"claude", "--session-id", kY}, kSurfaceB, "/b", 1}}};
    ScopedProcessTable useTable(table);
    ClaudeProcessMap map;

    const auto entry = test::runTask(map.entry(kSurfaceA.toLower()));
    ASSERT_TRUE(entry && *entry);
    EXPECT_EQ((*entry)->sessionId, kX);
    EXPECT_EQ(test::runTask(map.claimedSessionIDs(kSurfaceA)), QSet<QString>{kY});
    EXPECT_EQ(test::runTask(map.claimedSessionIDs(kSurfaceC)), (QSet<QString>{kX, kY}));
    EXPECT_EQ(map.scans(), 1);

    table.processes.remove(11);
    clock.advance(std::chrono::milliseconds(1000));
    EXPECT_EQ(test::runTask(map.claimedSessionIDs(kSurfaceA)), QSet<QString>{kY});
    EXPECT_EQ(map.scans(), 1) << "exactly one second later the cache still holds";
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(test::runTask(map.claimedSessionIDs(kSurfaceA)), QSet<QString>{});
    EXPECT_EQ(map.scans(), 2);

    // A cmux session's id comes from the map only; any other from its arguments.
    ProcessInfo cmux;
    cmux.pid = 10;
    cmux.kind = ProcessKind::cmux("WS", kSurfaceA);
    cmux.stableKey = "cmux:WS:" + kSurfaceA;
    AgentSession surface(cmux, false);
    EXPECT_EQ(test::runTask(claudeSessionID(surface, map)).value(), kX);
    cmux.kind = ProcessKind::cmux("WS", kSurfaceB);
    AgentSession emptySurface(cmux, false);
    EXPECT_EQ(test::runTask(claudeSessionID(emptySurface, map)).value(), std::nullopt);

    table.processes[12] = {{"claude", "--session-id=" + kY.toUpper()}, "", "/c", 1};
    ProcessInfo plain;
    plain.pid = 12;
    plain.kind = ProcessKind::claudeCode("/c");
    plain.stableKey = "agent:claudeCode:pts-1:/c";
    AgentSession direct(plain, false);
    EXPECT_EQ(test::runTask(claudeSessionID(direct, map)).value(), kY.toUpper());
    plain.pid = 0;
    AgentSession nobody(plain, false);
    EXPECT_EQ(test::runTask(claudeSessionID(nobody, map)).value(), std::nullopt);
}

// A table whose listing waits until the test opens it, so that a walk is
// surely under way while the test acts.
class GatedTable final : public ProcessTable {
public:
    explicit GatedTable(const ProcessTable& inner) : inner_(inner) {}
    void open() { gate_.release(); }

    QList<qint32> allPids() const override {
        gate_.acquire();
        return inner_.allPids();
    }
    QStringList arguments(qint32 pid) const override { return inner_.arguments(pid); }
    std::optional<QString> environmentVariable(qint32 pid, const QString& name) const override {
        return inner_.environmentVariable(pid, name);
    }
    QString workingDirectory(qint32 pid) const override { return inner_.workingDirectory(pid); }
    std::optional<ProcessRecord> record(qint32 pid) const override { return inner_.record(pid); }
    std::optional<QDateTime> startTime(qint32 pid) const override {
        return inner_.startTime(pid);
    }

private:
    const ProcessTable& inner_;
    mutable QSemaphore gate_;
};

TEST(ClaudeProcessMapLookups, AMapDroppedDuringItsWalkIsNotTouchedWhenTheWalkEnds) {
    MadeUpTable table;
    table.processes = {{10, {{"claude", "--session-id", kX}, kSurfaceA, "/a", 1}}};
    struct Case {
        const char* intended;
        std::function<QCoro::Task<bool>(ClaudeProcessMap&)> ask; // true: found nothing
    };
    const QList<Case> cases{
        {"a surface's entry",
         [](ClaudeProcessMap& map) -> QCoro::Task<bool> {
             auto asking = map.entry(kSurfaceA);
             co_return !(co_await asking);
         }},
        {"the claimed conversations",
         [](ClaudeProcessMap& map) -> QCoro::Task<bool> {
             auto asking = map.claimedSessionIDs(kSurfaceB);
             co_return (co_await asking).isEmpty();
         }},
        {"the whole map",
         [](ClaudeProcessMap& map) -> QCoro::Task<bool> {
             auto asking = map.snapshot();
             co_return (co_await asking).isEmpty();
         }},
    };
    for (const Case& c : cases) {
        GatedTable gated(table);
        ScopedProcessTable useTable(gated);
        auto map = std::make_unique<ClaudeProcessMap>();
        auto asking = c.ask(*map);
        map.reset();
        gated.open();
        const std::optional<bool> foundNothing = test::runTask(std::move(asking));
        ASSERT_TRUE(foundNothing) << c.intended;
        EXPECT_TRUE(*foundNothing) << c.intended << ": a dropped map answers nothing";
    }
    EXPECT_TRUE(WorkUnderWay::drain(std::chrono::seconds(10)));
}

} // namespace
