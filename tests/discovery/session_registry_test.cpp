#include "discovery/session_registry.h"
#include "discovery/terminal_scans.h"
#include "platform/command_runner.h"
#include "scan_fixture.h"
#include "support/coro_test.h"
#include "support/descriptor_squeeze.h"
#include "support/platform/scoped_process_table.h"
#include "support/scripted_sources.h"

#include <QFileInfo>
#include <QHash>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace vantle;
using namespace std::chrono_literals;
using vantle::test::PtySession;
using vantle::test::Script;
using SessionPtr = SessionRegistry::SessionPtr;

namespace {

ProcessInfo agentReport(const QString& key, const QString& tty = "/dev/pts/1", qint32 pid = 10) {
    ProcessInfo info;
    info.pid = pid;
    info.name = "Claude · proj";
    info.cmdline = "claude";
    info.cwd = "/"; // no git lookup
    info.kind = ProcessKind::claudeCode("/");
    info.stableKey = key;
    info.agentHint = "claudeCode";
    info.tty = tty;
    return info;
}

ProcessInfo terminalReport(const QString& app, const QString& tty) {
    ProcessInfo info;
    info.name = app + " tab";
    info.cwd = "/";
    info.kind = ProcessKind::terminal(app, tty);
    info.stableKey = "term:" + app + ":" + QString(tty).replace('/', '-');
    return info;
}

ProcessInfo cmuxReport(const QString& surface) {
    ProcessInfo info;
    info.name = "api";
    info.cwd = "/";
    info.kind = ProcessKind::cmux("ws-1", surface);
    info.stableKey = "cmux:ws-1:" + surface;
    return info;
}

ProcessInfo tmuxReport(const QString& key) {
    ProcessInfo info;
    info.name = "main › zsh";
    info.cwd = "/";
    info.kind = ProcessKind::tmux("main");
    info.stableKey = key;
    return info;
}

// A registry over scripted sources, with a log of its callbacks.
struct Harness {
    std::shared_ptr<Script> cmux = std::make_shared<Script>();
    std::shared_ptr<Script> tmux = std::make_shared<Script>();
    std::shared_ptr<Script> tabs = std::make_shared<Script>();
    std::shared_ptr<Script> shells = std::make_shared<Script>();
    std::shared_ptr<Script> agents = std::make_shared<Script>();
    std::shared_ptr<test::ScriptedCmuxSource> cmuxSource =
        std::make_shared<test::ScriptedCmuxSource>(cmux);
    std::shared_ptr<test::ScriptedTmuxSource> tmuxSource =
        std::make_shared<test::ScriptedTmuxSource>(tmux);
    SessionRegistry registry{DiscoverySources{cmuxSource, tmuxSource,
                                              std::make_shared<test::ScriptedSource>(tabs),
                                              std::make_shared<test::ScriptedSource>(shells),
                                              std::make_shared<test::ScriptedSource>(agents)}};
    QStringList log;

    Harness() {
        registry.onSessionDiscovered = [this](const SessionPtr& s) {
            log << "new " + s->stableKey();
        };
        registry.onSessionRemoved = [this](const SessionPtr& s) {
            log << "removed " + s->stableKey();
        };
        registry.onSessionEndedAbnormally = [this](const SessionPtr& s) {
            log << "ended " + s->stableKey();
        };
        registry.onSessionRetired = [this](const SessionPtr& s) {
            log << "retired " + s->stableKey();
        };
    }

    void pass(const QList<ProcessInfo>& agentReports) {
        agents->answer.reports = agentReports;
        pass();
    }
    void pass() { test::runTask(registry.refresh()); }
    QStringList takeLog() { return std::exchange(log, {}); }
    SessionPtr at(const QString& key) { return registry.sessionWithStableKey(key); }
    QStringList keys() {
        QStringList keys;
        for (const SessionPtr& s : registry.sessions())
            keys << s->stableKey();
        return keys;
    }
};

// Agents found through a program that hangs when told to, read as a scanner
// reads a program that failed: nothing found.
class ProgramAgentSource final : public DiscoverySource {
public:
    QCoro::Task<SourceScan> scan() override {
        SourceScan scan;
        if (!hang) {
            scan.reports = reports;
            co_return scan;
        }
        const QStringList args{QStringLiteral("-c"),
                               QStringLiteral("echo $$ > '%1'; exec sleep 1000").arg(pidFile)};
        auto running = runCommand(QStringLiteral("/bin/sh"), args, QString(), std::nullopt,
                                  std::chrono::minutes(10));
        const CommandResult result = co_await running;
        if (result.ok)
            scan.reports = reports;
        co_return scan;
    }
    QList<ProcessInfo> reports;
    bool hang = false;
    QString pidFile;
};

class SessionRegistryTest : public test::ScanFixture {
protected:
    ManualClock clock;
    ScopedClock useClock{clock};
};

} // namespace

TEST_F(SessionRegistryTest, SessionsAreMadeRefreshedEndedAndRemovedOnePassLater) {
    Harness h;
    h.pass({agentReport("a", "/dev/pts/1", 10), agentReport("b", "/dev/pts/2", 20)});
    EXPECT_TRUE(h.registry.hasScanned());
    EXPECT_EQ(h.takeLog(), (QStringList{"new a", "new b"}));
    EXPECT_EQ(h.keys(), (QStringList{"a", "b"}));
    const QUuid id = h.at("a")->id();

    ProcessInfo moved = agentReport("a", "/dev/pts/1", 11);
    moved.name = "Claude · other";
    h.pass({agentReport("c", "/dev/pts/3"), moved, agentReport("b", "/dev/pts/2", 20)});
    EXPECT_EQ(h.takeLog(), QStringList{"new c"});
    EXPECT_EQ(h.keys(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(h.at("a")->id(), id);
    EXPECT_EQ(h.at("a")->pid(), 11);
    EXPECT_EQ(h.at("a")->name(), "Claude · other");

    // b vanishes while idle: exited for one pass, then removed.
    h.pass({moved, agentReport("c", "/dev/pts/3")});
    EXPECT_EQ(h.takeLog(), QStringList{});
    EXPECT_EQ(h.at("b")->state(), SessionState::exited);
    EXPECT_FALSE(h.at("b")->endedAbnormally());
    h.pass({moved, agentReport("c", "/dev/pts/3")});
    EXPECT_EQ(h.takeLog(), QStringList{"removed b"});
    EXPECT_EQ(h.keys(), (QStringList{"a", "c"}));

    // The same key twice in one pass: one session, updated by the later report.
    h.pass({moved, agentReport("c", "/dev/pts/3"), agentReport("d", "/dev/pts/4", 40),
            agentReport("d", "/dev/pts/4", 41)});
    EXPECT_EQ(h.takeLog(), QStringList{"new d"});
    EXPECT_EQ(h.at("d")->pid(), 41);
}

TEST_F(SessionRegistryTest, AnAbnormalEndStaysListedUntilTheKeyReturnsAndRevives) {
    Harness h;
    h.pass({agentReport("a"), agentReport("b", "/dev/pts/2")});
    h.takeLog();
    SessionPtr a = h.at("a");
    a->setState(SessionState::running);

    h.pass({agentReport("b", "/dev/pts/2")});
    EXPECT_EQ(h.takeLog(), QStringList{"ended a"});
    EXPECT_EQ(a->state(), SessionState::exited);
    EXPECT_TRUE(a->endedAbnormally());
    // Retired once, in the pass that would have removed a normal end.
    for (int i = 0; i < 3; ++i)
        h.pass({agentReport("b", "/dev/pts/2")});
    EXPECT_EQ(h.takeLog(), QStringList{"retired a"});
    EXPECT_EQ(h.at("a"), a);

    a->setCompletedAt(clock.now());
    a->setHadWorkInFlight(true);
    h.pass({agentReport("a"), agentReport("b", "/dev/pts/2")});
    EXPECT_EQ(h.takeLog(), QStringList{}); // not announced again
    EXPECT_EQ(h.at("a"), a);
    EXPECT_EQ(a->state(), SessionState::idle);
    EXPECT_FALSE(a->endedAbnormally());
    EXPECT_FALSE(a->hadWorkInFlight());
    EXPECT_EQ(a->completedAt(), std::nullopt);

    // Set to exited or failed elsewhere while still reported: back to idle.
    for (SessionState state : {SessionState::exited, SessionState::failed}) {
        a->setState(state);
        h.pass({agentReport("a"), agentReport("b", "/dev/pts/2")});
        EXPECT_EQ(a->state(), SessionState::idle);
    }

    // A revived session that ends mid-turn again is retired again.
    a->setState(SessionState::running);
    h.pass({agentReport("b", "/dev/pts/2")});
    h.pass({agentReport("b", "/dev/pts/2")});
    EXPECT_EQ(h.takeLog(), (QStringList{"ended a", "retired a"}));
}

TEST_F(SessionRegistryTest, AnEndMidRunWaitsForTheAgentsLastHookEvents) {
    struct Case {
        const char* what;
        SessionState before;   // its state when its process went
        bool pending;          // hook events wait to be read when it goes
        bool stopRead;         // the events read meanwhile carry its Stop
        qint64 unreadForMs;    // how long they stay unread (-1: for good)
        QStringList firstPass; // the log of the pass that finds it gone
        QStringList judged;    // the log once it is judged
        bool abnormal;
    };
    const Case cases[] = {
        {"a written Stop read after the exit ends it normally",
         SessionState::running,
         true,
         true,
         500,
         {},
         {},
         false},
        {"killed mid-run: ended once the waiting events are in",
         SessionState::thinking,
         true,
         false,
         500,
         {},
         {"ended a"},
         true},
        {"events never read: judged without them after the wait",
         SessionState::running,
         true,
         false,
         -1,
         {},
         {"ended a"},
         true},
        {"no events waiting: judged at once",
         SessionState::running,
         false,
         false,
         -1,
         {"ended a"},
         {},
         true},
        {"idle when it quit: ended normally at once",
         SessionState::idle,
         true,
         false,
         -1,
         {},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        bool pending = c.pending;
        quint64 started = 7;  // hook passes begun
        quint64 finished = 7; // and ended
        h.registry.hookEvents =
            SessionRegistry::HookEventsReader{[&] { return pending; }, [&] { return started; },
                                              [&](quint64 mark) { return finished > mark; }};
        const ProcessInfo stays = agentReport("b", "/dev/pts/2");
        h.pass({agentReport("a"), stays});
        const SessionPtr a = h.at("a");
        a->setState(SessionState::running); // work in flight
        a->setState(c.before);
        h.takeLog();

        h.pass({stays});
        EXPECT_EQ(h.takeLog(), c.firstPass);
        const bool waits = c.pending && c.before != SessionState::idle;
        EXPECT_EQ(a->state(), waits ? c.before : SessionState::exited);
        ASSERT_TRUE(a->processEndSeenAt());

        if (waits && c.unreadForMs >= 0) {
            // A pass begun before the mark ends: not enough.
            started = 8;
            finished = 7;
            clock.advance(Duration(c.unreadForMs));
            h.pass({stays});
            EXPECT_EQ(a->state(), c.before);
            // The next one applies the Stop the agent wrote before it quit.
            if (c.stopRead)
                a->setCompletedAt(clock.now());
            finished = 8;
            started = 9;
            h.pass({stays});
        } else if (waits) {
            started = 8;
            clock.advance(SessionRegistry::endEventsWait - Duration(1));
            h.pass({stays});
            EXPECT_EQ(a->state(), c.before) << "still waiting";
            clock.advance(Duration(1));
            h.pass({stays});
        }
        EXPECT_EQ(h.takeLog(), c.judged);
        EXPECT_EQ(a->state(), SessionState::exited);
        EXPECT_EQ(a->endedAbnormally(), c.abnormal);
    }
}

TEST_F(SessionRegistryTest, OnlyTheLatestSessionsEndedMidTurnStayListed) {
    Harness h;
    const int count = SessionRegistry::keptEndedSessions + 2;
    auto key = [](int i) { return QString("k%1").arg(i); };
    QList<ProcessInfo> reports{agentReport("stays", "/dev/pts/99")};
    for (int i = 0; i < count; ++i)
        reports << agentReport(key(i), QString("/dev/pts/%1").arg(i));
    h.pass(reports);
    for (int i = 0; i < count; ++i)
        h.at(key(i))->setState(SessionState::running);

    // One ends mid-turn per pass: k1 first, then k0, then the rest in order.
    QList<int> order{1, 0};
    for (int i = 2; i < count; ++i)
        order << i;
    for (int i : order) {
        reports.removeIf([&](const ProcessInfo& r) { return r.stableKey == key(i); });
        clock.advance(Duration(1000));
        h.pass(reports);
    }
    h.pass(reports);
    QStringList removed = h.takeLog().filter("removed");
    EXPECT_EQ(removed, (QStringList{"removed k1", "removed k0"})) << "the earliest ended go first";
    EXPECT_EQ(h.registry.sessions().size(), SessionRegistry::keptEndedSessions + 1);
    for (int i = 2; i < count; ++i)
        EXPECT_TRUE(h.at(key(i)) && h.at(key(i))->endedAbnormally());
}

TEST_F(SessionRegistryTest, AbnormalEndsAreToldUnlessEverySessionEndsAtOnce) {
    struct Case {
        const char* what;
        int withWork;   // sessions that vanish with work in flight
        bool idleStays; // one more session that stays reported
        bool native;    // one more session driven by a native adapter
        QStringList told;
    };
    const Case cases[] = {
        {"all three at once", 3, false, false, {}},
        {"three while another stays", 3, true, false, {"ended k0", "ended k1", "ended k2"}},
        {"a native session does not count", 2, false, true, {}},
        {"a single session is always told", 1, false, false, {"ended k0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Harness h;
        QList<ProcessInfo> reports;
        for (int i = 0; i < c.withWork; ++i)
            reports << agentReport(QString("k%1").arg(i), QString("/dev/pts/%1").arg(i));
        const ProcessInfo stays = agentReport("stays", "/dev/pts/50");
        if (c.idleStays)
            reports << stays;
        if (c.native)
            reports << agentReport("native", "/dev/pts/51");
        h.pass(reports);
        if (c.native)
            h.at("native")->setIsNativeAdapter(true);
        for (int i = 0; i < c.withWork; ++i)
            h.at(QString("k%1").arg(i))->setState(SessionState::thinking);
        h.takeLog();

        h.pass(c.idleStays ? QList<ProcessInfo>{stays} : QList<ProcessInfo>{});
        EXPECT_EQ(h.takeLog(), c.told);
        for (int i = 0; i < c.withWork; ++i)
            EXPECT_TRUE(h.at(QString("k%1").arg(i))->endedAbnormally());
        if (c.native) {
            EXPECT_EQ(h.at("native")->state(), SessionState::idle);
        }
    }
}

// An agent under ptw in a tmux pane has a terminal of its own: the pane is
// listed beside it, and the pane's own state (read off its screen) may still
// say working when the run ends. The pane ends as its agent does.
TEST_F(SessionRegistryTest, APaneEndsTheWayTheAgentRunningInItEnds) {
    struct Listed {
        bool pane;
        bool agent;
    };
    struct Case {
        const char* what;
        SessionState agentAtEnd;
        QList<Listed> passes; // after the one that finds both
        QStringList told;     // ends, removals and retirements, sorted
        bool paneMidRun;
    };
    const QList<Listed> bothGone{{false, false}, {false, false}};
    const Case cases[] = {
        {"both gone in one pass after the Stop",
         SessionState::idle,
         bothGone,
         {"removed agent", "removed pane"},
         false},
        {"the agent seen gone a pass before its pane",
         SessionState::idle,
         {{true, false}, {false, false}, {false, false}, {false, false}},
         {"removed agent", "removed pane"},
         false},
        {"the pane seen gone a pass before its agent",
         SessionState::idle,
         {{false, true}, {false, false}, {false, false}, {false, false}},
         {"removed agent", "removed pane"},
         false},
        {"the pane outlives its stopped agent and closes later",
         SessionState::idle,
         {{true, false}, {true, false}, {true, false}, {false, false}, {false, false}},
         {"removed agent", "removed pane"},
         false},
        {"the agent killed mid-run: told once, through the agent",
         SessionState::running,
         bothGone,
         {"ended agent", "retired agent", "retired pane"},
         true},
    };
    const QString cwd = folder("proj");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PtySession& run = start({{"tmux-pane"}, cwd}, {test::ProcessLaunch({"claude"}, cwd)});
        ProcessInfo pane = tmuxReport("pane");
        pane.pid = run.leader();
        pane.tty = run.tty();
        // Its own terminal: the one ptw made below the pane.
        const ProcessInfo agent = agentReport("agent", "/dev/pts/999", run.children().first());
        Harness h;
        h.tmux->answer.reports = {pane};
        h.pass({agent});
        ASSERT_TRUE(h.at("pane") && h.at("agent"));
        h.at("pane")->setState(SessionState::running);
        h.at("agent")->setState(SessionState::running);
        h.at("agent")->setState(c.agentAtEnd);
        const SessionPtr paneSession = h.at("pane");
        h.takeLog();

        for (const Listed& listed : c.passes) {
            h.tmux->answer.reports = listed.pane ? QList<ProcessInfo>{pane} : QList<ProcessInfo>{};
            h.pass(listed.agent ? QList<ProcessInfo>{agent} : QList<ProcessInfo>{});
            clock.advance(Duration(2000));
        }
        QStringList told = h.takeLog();
        told.sort();
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(paneSession->state(), SessionState::exited);
        EXPECT_EQ(paneSession->endedAbnormally(), c.paneMidRun);
    }
}

// A pane or tab listed while its shell ran, then taken by an agent started
// in it: the agent's row stands for it from that pass on. The pane's own row
// leaves as a normal end, one pass later, even when its screen said working.
TEST_F(SessionRegistryTest, ATerminalAnAgentStartsInLeavesItsOwnRowAtOnce) {
    ProcessInfo pane = tmuxReport("pane");
    pane.tty = "/dev/pts/103";
    const ProcessInfo tab = terminalReport("Terminal", "/dev/pts/102");
    Harness h;
    h.tmux->answer.reports = {pane};
    h.tmux->paneIds = {{"/dev/pts/103", "%3"}};
    h.tabs->answer.reports = {tab};
    h.pass({});
    ASSERT_TRUE(h.at("pane") && h.at(tab.stableKey));
    for (const QString& key : {QString("pane"), tab.stableKey}) {
        h.at(key)->setState(SessionState::running);
        h.at(key)->setHadWorkInFlight(true);
    }
    h.takeLog();

    const QList<ProcessInfo> agents{agentReport("p", "/dev/pts/103"),
                                    agentReport("t", "/dev/pts/102")};
    h.pass(agents);
    EXPECT_EQ(h.at("pane")->state(), SessionState::exited);
    EXPECT_EQ(h.at(tab.stableKey)->state(), SessionState::exited);
    clock.advance(Duration(2000));
    h.pass(agents);
    QStringList told = h.takeLog();
    told.sort();
    EXPECT_EQ(told, (QStringList{"new p", "new t", "removed pane", "removed " + tab.stableKey}));
    EXPECT_EQ(h.keys(), (QStringList{"p", "t"}));
}

TEST_F(SessionRegistryTest, NativeSessionsAreNeverEndedOrRemoved) {
    Harness h;
    h.pass({agentReport("n")});
    h.at("n")->setIsNativeAdapter(true);
    h.at("n")->setState(SessionState::running);
    h.takeLog();
    for (int i = 0; i < 3; ++i)
        h.pass({});
    EXPECT_EQ(h.takeLog(), QStringList{});
    EXPECT_EQ(h.at("n")->state(), SessionState::running);
}

TEST_F(SessionRegistryTest, HostsPreferTheWrapperThenTheTerminalAppThenTheTmuxPane) {
    PtySession& live = start({{"claude"}, folder("p")});
    const QString socket = writeManifest("1-1", "/dev/pts/101", live.leader());
    Harness h;
    h.tabs->answer.reports = {
        terminalReport("Terminal", "/dev/pts/101"), terminalReport("Terminal", "/dev/pts/102"),
        terminalReport("Ghostty", "/dev/pts/104"), terminalReport("Terminal", "/dev/pts/105")};
    ProcessInfo unsteerable = terminalReport("kitty", "/dev/pts/107");
    unsteerable.host = TerminalHost::ttyOnly("/dev/pts/107");
    h.shells->answer.reports = {terminalReport("kitty", "/dev/pts/106"), unsteerable};
    h.tmux->answer.reports = {tmuxReport("tmux:main:0:0")};
    h.tmux->paneIds = {{"/dev/pts/101", "%1"}, {"/dev/pts/102", "%2"}, {"/dev/pts/103", "%3"}};
    h.tmux->windowNames = {{"/dev/pts/102", "zsh"}, {"/dev/pts/103", "api server"}};
    h.pass({agentReport("w", "/dev/pts/101"), agentReport("t", "/dev/pts/102"),
            agentReport("p", "/dev/pts/103"), agentReport("g", "/dev/pts/104"),
            agentReport("k", "/dev/pts/106"), agentReport("k2", "/dev/pts/107"),
            agentReport("none", "")});

    EXPECT_EQ(h.at("w")->host(), TerminalHost::ptw(socket, "/dev/pts/101"));
    EXPECT_EQ(h.at("t")->host(), TerminalHost::appTerminal("Terminal", "/dev/pts/102"));
    EXPECT_EQ(h.at("p")->host(), TerminalHost::tmuxPane("%3", "/dev/pts/103"));
    EXPECT_EQ(h.at("g")->host(), TerminalHost::ttyOnly("/dev/pts/104"));
    EXPECT_EQ(h.at("k")->host(), TerminalHost::appTerminal("kitty", "/dev/pts/106"));
    EXPECT_EQ(h.at("k2")->host(), TerminalHost::ttyOnly("/dev/pts/107"))
        << "a kitty whose remote control does not answer takes no input";
    EXPECT_FALSE(h.at("k2")->controllable());
    EXPECT_EQ(h.at("none")->host(), TerminalHost::ttyOnly(""));
    // A specific window name renames the agent; a generic one does not.
    EXPECT_EQ(h.at("p")->name(), "api server");
    EXPECT_EQ(h.at("t")->name(), "Claude · proj");
    // The tabs the agents run in are not sessions of their own.
    EXPECT_EQ(h.keys(), (QStringList{"tmux:main:0:0", "term:Terminal:-dev-pts-105", "w", "t", "p",
                                     "g", "k", "k2", "none"}));
}

TEST_F(SessionRegistryTest, AWrappedAgentInACmuxSurfaceIsOneSession) {
    PtySession& live = start({{"claude"}, folder("p")});
    writeManifest("1-1", "/dev/pts/101", live.leader());
    Harness h;
    h.cmux->answer.reports = {cmuxReport("abc-DEF"), cmuxReport("other")};
    ProcessInfo wrapped = agentReport("w", "/dev/pts/101");
    wrapped.cmuxSurfaceID = "ABC-def";
    ProcessInfo unwrapped = agentReport("u", "/dev/pts/102");
    unwrapped.cmuxSurfaceID = "other";
    h.pass({wrapped, unwrapped});
    EXPECT_EQ(h.keys(), (QStringList{"cmux:ws-1:other", "w", "u"}));
}

TEST_F(SessionRegistryTest, AFailedSourceKeepsItsSessionsForThatPass) {
    Harness h;
    h.tmux->answer.reports = {tmuxReport("tmux:main:0:0")};
    h.pass({agentReport("a")});
    h.at("tmux:main:0:0")->setState(SessionState::running);
    h.takeLog();

    h.tmux->answer = SourceScan::failure();
    h.pass({agentReport("a")});
    h.pass({agentReport("a")});
    EXPECT_EQ(h.takeLog(), QStringList{});
    EXPECT_EQ(h.at("tmux:main:0:0")->state(), SessionState::running);

    // A scan that works and finds nothing does end it.
    h.tmux->answer = SourceScan{};
    h.pass({agentReport("a")});
    EXPECT_EQ(h.takeLog(), QStringList{"ended tmux:main:0:0"});
    EXPECT_EQ(h.at("tmux:main:0:0")->state(), SessionState::exited);
}

TEST_F(SessionRegistryTest, CmuxAccessDeniedFollowsTheSourceAtEveryPass) {
    Harness h;
    h.cmuxSource->denied = true;
    h.pass();
    EXPECT_TRUE(h.registry.cmuxAccessDenied());
    h.cmuxSource->denied = false;
    h.pass();
    EXPECT_FALSE(h.registry.cmuxAccessDenied());
}

TEST_F(SessionRegistryTest, RefreshesUnderWayWhenTheRegistryGoesEnd) {
    auto h = std::make_unique<Harness>();
    h->agents->delay = 1s;
    bool passDone = false, waiterDone = false;
    auto pass = h->registry.refresh().then([&] { passDone = true; });
    auto waiter = h->registry.refresh().then([&] { waiterDone = true; });
    h.reset();
    EXPECT_TRUE(test::waitUntil([&] { return waiterDone; }));
    clock.advance(1s);
    EXPECT_TRUE(test::waitUntil([&] { return passDone; }));
}

TEST_F(SessionRegistryTest, OverlappingRefreshesRunOneAfterAnotherWithOneFollowUp) {
    Harness h;
    h.agents->delay = 1s;
    h.agents->answer.reports = {agentReport("old")};
    bool firstDone = false, secondDone = false, thirdDone = false;
    auto first = h.registry.refresh().then([&] { firstDone = true; });
    // Asked while the first pass scans data that is already out of date.
    h.agents->answer.reports = {agentReport("new")};
    auto second = h.registry.refresh().then([&] { secondDone = true; });
    auto third = h.registry.refresh().then([&] { thirdDone = true; });
    EXPECT_EQ(h.agents->scans, 1);

    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return firstDone && h.agents->scans == 2; }));
    EXPECT_FALSE(secondDone);
    EXPECT_FALSE(thirdDone);
    EXPECT_EQ(h.keys(), QStringList{"old"});

    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return secondDone && thirdDone; }));
    EXPECT_EQ(h.agents->scans, 2);
    EXPECT_EQ(h.agents->mostInFlight, 1);
    EXPECT_EQ(h.registry.sessions().size(), 2);
    EXPECT_EQ(h.at("old")->state(), SessionState::exited);
    EXPECT_EQ(h.at("new")->state(), SessionState::idle);

    // Once idle, a refresh runs at once.
    bool fourthDone = false;
    auto fourth = h.registry.refresh().then([&] { fourthDone = true; });
    EXPECT_EQ(h.agents->scans, 3);
    clock.advance(1s);
    EXPECT_TRUE(test::waitUntil([&] { return fourthDone; }));
}

// Shutdown waits for the pass under way and its follow-up, so that no pass is
// left waiting on a program once the event loop has ended.
TEST_F(SessionRegistryTest, PassesSettleOnlyOnceNoPassRuns) {
    Harness h;
    bool idleSettled = false;
    auto idle = h.registry.passesSettled().then([&] { idleSettled = true; });
    EXPECT_TRUE(idleSettled) << "nothing running: settled at once";

    h.agents->delay = 1s;
    auto first = h.registry.refresh();
    auto second = h.registry.refresh(); // queues a follow-up pass
    bool settled = false;
    auto settling = h.registry.passesSettled().then([&] { settled = true; });
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return h.agents->scans == 2; }));
    EXPECT_FALSE(settled) << "the follow-up pass still runs";
    clock.advance(1s);
    ASSERT_TRUE(test::waitUntil([&] { return settled; }));
    EXPECT_FALSE(h.registry.isRefreshing());
}

TEST_F(SessionRegistryTest, TheScanPeriodFollowsTheConnectedPhones) {
    Harness h;
    std::atomic<int> connected{1};
    h.registry.fastScan = [&] { return connected.load() > 0; };
    // The loop is asleep once its pass has ended and it has chosen a period.
    auto asleepAfter = [&](int scans) {
        return test::waitUntil(
            [&] { return h.agents->scans == scans && clock.pendingSleepers() == 1; });
    };
    h.registry.startScanLoop();
    ASSERT_TRUE(asleepAfter(1));

    clock.advance(1999ms);
    EXPECT_EQ(h.agents->scans, 1);
    clock.advance(1ms);
    ASSERT_TRUE(asleepAfter(2));

    connected = 0; // the period chosen after the next pass is the slow one
    clock.advance(2s);
    ASSERT_TRUE(asleepAfter(3));
    clock.advance(9999ms);
    EXPECT_EQ(h.agents->scans, 3);
    connected = 2;
    clock.advance(1ms);
    ASSERT_TRUE(asleepAfter(4));
    clock.advance(2s);
    ASSERT_TRUE(asleepAfter(5));

    h.registry.stopScanLoop();
    EXPECT_EQ(clock.pendingSleepers(), 0);
    clock.advance(1min);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.agents->scans, 5);

    // Without a query the loop scans at the fast period.
    h.registry.fastScan = nullptr;
    h.registry.startScanLoop();
    ASSERT_TRUE(asleepAfter(6));
    clock.advance(2s);
    ASSERT_TRUE(asleepAfter(7));
    h.registry.stopScanLoop();
}

TEST_F(SessionRegistryTest, FindsAndEndsRealAgents) {
    const QString cwd = folder("proj");
    PtySession& plain = start({{"claude", "--resume"}, cwd});
    PtySession& wrapped = start({{"node", "/opt/bin/codex"}, cwd});
    const QString socket = writeManifest("7-7", wrapped.tty(), wrapped.leader());

    SessionRegistry registry;
    QStringList log;
    registry.onSessionDiscovered = [&](const SessionPtr& s) {
        log << "new " + s->kind().rawValue();
    };
    registry.onSessionRemoved = [&](const SessionPtr& s) {
        log << "removed " + s->kind().rawValue();
    };
    test::runTask(registry.refresh());
    ASSERT_EQ(registry.sessions().size(), 2);
    log.sort();
    EXPECT_EQ(log, (QStringList{"new claudeCode", "new codex"}));
    log.clear();

    const QString plainKey = "agent:claudeCode:" + QFileInfo(plain.tty()).fileName() + ":" + cwd;
    const SessionPtr claude = registry.sessionWithStableKey(plainKey);
    ASSERT_NE(claude, nullptr);
    EXPECT_EQ(claude->host(), TerminalHost::ttyOnly(plain.tty()));
    EXPECT_EQ(claude->pid(), plain.leader());
    const QString wrappedKey = "agent:codex:" + QFileInfo(wrapped.tty()).fileName() + ":" + cwd;
    ASSERT_NE(registry.sessionWithStableKey(wrappedKey), nullptr);
    EXPECT_EQ(registry.sessionWithStableKey(wrappedKey)->host(),
              TerminalHost::ptw(socket, wrapped.tty()));

    plain.stop();
    test::runTask(registry.refresh());
    EXPECT_EQ(claude->state(), SessionState::exited);
    test::runTask(registry.refresh());
    EXPECT_EQ(log, QStringList{"removed claudeCode"});
    EXPECT_EQ(registry.sessions().size(), 1);
}

// With no descriptor free the kernel's process list cannot be opened: every
// source comes back short, and the pass must not end what still runs.
TEST_F(SessionRegistryTest, APassWithoutTheProcessListChangesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "needs every descriptor, which the sanitizers' runtime uses too";
#endif
    Harness h;
    h.tmux->answer.reports = {tmuxReport("tmux:main:0:0")};
    SessionRegistry registry{DiscoverySources{
        h.cmuxSource, h.tmuxSource, std::make_shared<test::ScriptedSource>(h.tabs),
        std::make_shared<test::ScriptedSource>(h.shells), std::make_shared<AgentProcessSource>()}};
    QStringList log;
    registry.onSessionRemoved = [&](const SessionPtr& s) { log << "removed " + s->stableKey(); };
    registry.onSessionEndedAbnormally = [&](const SessionPtr& s) {
        log << "ended " + s->stableKey();
    };
    test::runTask(registry.refresh());
    const SessionPtr session = registry.sessionWithStableKey("tmux:main:0:0");
    ASSERT_TRUE(session);
    session->setState(SessionState::running);
    session->setHadWorkInFlight(true);

    h.tmux->answer.reports = {};
    // A pool thread started with no descriptor free cannot make its event
    // dispatcher's wake-up pipe, and GLib aborts: every thread is up before.
    QThreadPool& pool = *QThreadPool::globalInstance();
    const int expiry = pool.expiryTimeout();
    pool.setExpiryTimeout(-1);
    const auto restoreExpiry = qScopeGuard([&] { pool.setExpiryTimeout(expiry); });
    QSemaphore started, release;
    for (int i = 0; i < pool.maxThreadCount(); ++i)
        pool.start([&] {
            started.release();
            release.acquire();
        });
    started.acquire(pool.maxThreadCount());
    release.release(pool.maxThreadCount());
    // Not waitForDone(): it ends the threads.
    ASSERT_TRUE(test::waitUntil([&] { return pool.activeThreadCount() == 0; }));
    test::DescriptorSqueeze squeeze;
    ASSERT_TRUE(squeeze.leaveNoneFree());
    const quint64 failuresBefore = ProcessTable::listingFailures();
    test::runTask(registry.refresh());
    squeeze.restore();
    ASSERT_GT(ProcessTable::listingFailures(), failuresBefore);
    EXPECT_EQ(log, QStringList{});
    EXPECT_EQ(registry.sessions().size(), 1);
    EXPECT_EQ(session->state(), SessionState::running);

    // Once the list is read again, a session that is really gone ends.
    test::runTask(registry.refresh());
    EXPECT_EQ(log, QStringList{"ended tmux:main:0:0"});
    EXPECT_EQ(session->state(), SessionState::exited);
}

// The stop ends the programs a pass waits on; what such a pass found is short
// for that reason alone, and it ends no session.
TEST_F(SessionRegistryTest, APassWhoseProgramTheStopEndedChangesNothing) {
    auto agents = std::make_shared<ProgramAgentSource>();
    agents->reports = {agentReport("a")};
    agents->pidFile = home.file("scan-pid");
    SessionRegistry registry{DiscoverySources{
        std::make_shared<EmptyCmuxSurfaceSource>(), std::make_shared<EmptyTmuxPaneSource>(),
        std::make_shared<EmptySource>(), std::make_shared<EmptySource>(), agents}};
    QStringList ended;
    registry.onSessionEndedAbnormally = [&](const SessionPtr& s) { ended << s->stableKey(); };
    ASSERT_TRUE(test::runTask(registry.refresh()));
    ASSERT_TRUE(registry.sessionWithStableKey("a"));
    registry.sessionWithStableKey("a")->setState(SessionState::running);

    agents->hang = true;
    auto refreshing = registry.refresh();
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo(agents->pidFile).size() > 0; }));
    endRunningChildren();
    ASSERT_TRUE(test::runTask(std::move(refreshing)));
    const SessionPtr a = registry.sessionWithStableKey("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->state(), SessionState::running);
    EXPECT_TRUE(ended.isEmpty());
}

namespace {

// Counts the record reads of each process that reach the table below.
class CountingProcessTable final : public ForwardingProcessTable {
public:
    explicit CountingProcessTable(const ProcessTable& base) : ForwardingProcessTable(base) {}
    std::optional<ProcessRecord> record(qint32 pid) const override {
        std::lock_guard lock(mutex_);
        ++reads_[pid];
        return base().record(pid);
    }

    QHash<qint32, int> takeReads() const {
        std::lock_guard lock(mutex_);
        return std::exchange(reads_, {});
    }

private:
    mutable std::mutex mutex_;
    mutable QHash<qint32, int> reads_;
};

} // namespace

// The shells scan, the agent scan, the wrapper manifests and the walk from an
// agent up to its pane all need the process records: one pass reads each once.
TEST_F(SessionRegistryTest, APassReadsEachProcessRecordOnce) {
    const QString cwd = folder("proj");
    PtySession& run = start({{"tmux-pane"}, cwd}, {test::ProcessLaunch({"claude"}, cwd)});
    PtySession& wrapped = start({{"node", "/opt/bin/codex"}, cwd});
    writeManifest("7-7", wrapped.tty(), wrapped.leader());
    CountingProcessTable counting(ProcessTable::current());
    ScopedProcessTable useCounting(counting);

    ProcessInfo pane = tmuxReport("pane");
    pane.pid = run.leader();
    pane.tty = "/dev/pts/999"; // not the agent's: only its ancestors link them
    Harness h;
    h.tmux->answer.reports = {pane};
    SessionRegistry registry{DiscoverySources{
        h.cmuxSource, h.tmuxSource, std::make_shared<test::ScriptedSource>(h.tabs),
        std::make_shared<EmulatorShellScanner>(), std::make_shared<AgentProcessSource>()}};
    QStringList ended;
    registry.onSessionRemoved = [&](const SessionPtr& s) { ended << s->stableKey(); };

    for (int pass = 0; pass < 2; ++pass) {
        test::runTask(registry.refresh());
        const QHash<qint32, int> reads = counting.takeReads();
        EXPECT_FALSE(reads.isEmpty());
        for (auto it = reads.cbegin(); it != reads.cend(); ++it)
            EXPECT_EQ(it.value(), 1) << "pid " << it.key() << " in pass " << pass;
    }
    const QString agentKey = "agent:claudeCode:" + QFileInfo(run.tty()).fileName() + ":" + cwd;
    ASSERT_TRUE(registry.sessionWithStableKey(agentKey));
    ASSERT_TRUE(registry.sessionWithStableKey("pane"));
    ASSERT_EQ(registry.sessions().size(), 3);

    // The pane ends as its agent did: the link was found through the snapshot.
    run.stop();
    h.tmux->answer.reports = {};
    for (int pass = 0; pass < 3 && ended.size() < 2; ++pass) {
        test::runTask(registry.refresh());
        clock.advance(Duration(2000));
    }
    ended.sort();
    EXPECT_EQ(ended, (QStringList{agentKey, "pane"}));
}
