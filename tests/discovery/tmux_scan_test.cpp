// The tmux pane scan and its two lookups: the listings' parsers, and the
// registry against a real tmux server of the test's own.
#include "discovery/process_scanner.h"
#include "discovery/process_table_views.h"
#include "discovery/session_registry.h"
#include "discovery/tmux_panes.h"
#include "pty_process.h"
#include "runtime/clock.h"
#include "support/coro_test.h"
#include "support/platform/scoped_process_table.h"
#include "support/temp_home.h"
#include "support/tmux_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace vantle;

namespace {

TEST(TmuxListings, PanesBecomeReportsAndOddLinesAreSkipped) {
    const QString listing = "main|0|1|/Users/a/api|4242|claude\n"
                            "main|1|0|/|4243|zsh\n"
                            "main|1|1|/srv|x|zsh\n"
                            "main|1|2|/srv|0|zsh\n"
                            "main|1|3||77|zsh\n"
                            "short|1|2|/srv\n"
                            "\n"
                            "work:1|2|3|/srv/x|+17|\n"
                            "odd|0|0|/srv|-5|zsh\n"
                            "extra|0|0|/srv|18|vim|more|fields\n";
    const QList<ProcessInfo> reports = ProcessScanner::parseTmuxPanes(listing);
    ASSERT_EQ(reports.size(), 3);

    EXPECT_EQ(reports[0].pid, 4242);
    EXPECT_EQ(reports[0].name, "main \u203a claude");
    EXPECT_EQ(reports[0].cmdline, "claude");
    EXPECT_EQ(reports[0].cwd, "/Users/a/api");
    EXPECT_EQ(reports[0].kind, ProcessKind::tmux("main"));
    EXPECT_EQ(reports[0].stableKey, "tmux:main:0:1");
    EXPECT_FALSE(reports[0].host);
    EXPECT_TRUE(reports[0].tty.isEmpty());

    // No command: the session name alone; a ":" in the name is kept as it is.
    EXPECT_EQ(reports[1].pid, 17);
    EXPECT_EQ(reports[1].name, "work:1");
    EXPECT_EQ(reports[1].stableKey, "tmux:work:1:2:3");
    EXPECT_EQ(reports[2].stableKey, "tmux:extra:0:0");
    EXPECT_EQ(reports[2].cmdline, "vim");
}

TEST(TmuxListings, PaneIdsAndWindowNamesByTty) {
    const auto panes = ProcessScanner::parseTmuxPaneIDs("/dev/pts/4|%3\n"
                                                        "/dev/pts/5|%4|extra\n"
                                                        "|%5\n"
                                                        "/dev/pts/6|%6\n"
                                                        "/dev/pts/6|%7\n");
    const QMap<QString, QString> expectedPanes{{"/dev/pts/4", "%3"}, {"/dev/pts/6", "%7"}};
    EXPECT_EQ(panes, expectedPanes);

    const auto names = ProcessScanner::parseTmuxWindowNames("/dev/pts/4|api|0\n"
                                                            "/dev/pts/5|zsh|1\n"
                                                            "/dev/pts/6||0\n"
                                                            "|lost|0\n"
                                                            "/dev/pts/7|a|b|0\n"
                                                            "/dev/pts/8|spaced| 0\t\n"
                                                            "/dev/pts/9|never|\n"
                                                            "/dev/pts/4|later|0\n");
    // A "|" in a window name stays in the name.
    const QMap<QString, QString> expectedNames{
        {"/dev/pts/4", "later"}, {"/dev/pts/7", "a|b"}, {"/dev/pts/8", "spaced"}};
    EXPECT_EQ(names, expectedNames);
}

TEST(TmuxListings, OneCombinedListingGivesAllThree) {
    const QChar us(0x1f);
    const QString listing =
        QStringList{"/dev/pts/4|%3", "main|0|1|/srv/api|4242|claude", "/dev/pts/4|api|b|0"}.join(
            us) +
        "\n" + QStringList{"/dev/pts/5|%4", "main|1|0|/srv|77|zsh", "/dev/pts/5|zsh|1"}.join(us) +
        "\n" + QStringList{"/dev/pts/6|%5", "x|0|0|/srv|78|zsh", "/dev/pts/6|a", "b|0"}.join(us) +
        "\n\n";
    const auto parsed = ProcessScanner::parseTmuxPaneListing(listing);
    ASSERT_EQ(parsed.panes.size(), 2);
    EXPECT_EQ(parsed.panes[0].stableKey, "tmux:main:0:1");
    EXPECT_EQ(parsed.panes[0].tty, "/dev/pts/4");
    EXPECT_EQ(parsed.panes[1].stableKey, "tmux:main:1:0");
    EXPECT_EQ(parsed.panes[1].tty, "/dev/pts/5");
    const QMap<QString, QString> ids{{"/dev/pts/4", "%3"}, {"/dev/pts/5", "%4"}};
    EXPECT_EQ(parsed.paneIDs, ids);
    const QMap<QString, QString> names{{"/dev/pts/4", "api|b"}};
    EXPECT_EQ(parsed.windowNames, names) << "a separator in a name drops its line whole";
}

// A registry fed by a real tmux server and the real agent scan, seeing only
// the processes of that server.
class TmuxRegistryTest : public test::TempHomeTest {
protected:
    void SetUp() override {
        project_ = home.file("api");
        QDir().mkpath(project_);
        // The pane runs a stand-in agent named claude in the project folder.
        tmux_ = std::make_unique<test::TmuxServer>(
            "main", QStringLiteral("bash -c \"cd '%1' && exec -a claude '%2'\"")
                        .arg(project_, test::PtySession::fakeAgentPath()));
        server_ = tmux_->format("main", "#{pid}").toInt();
        ASSERT_GT(server_, 0);
        view_ =
            std::make_unique<SubtreeProcessTable>(ProcessTable::current(), QSet<qint32>{server_});
        useView_ = std::make_unique<ScopedProcessTable>(*view_);

        DiscoverySources sources;
        sources.cmux = std::make_shared<EmptyCmuxSurfaceSource>();
        sources.tmux = std::make_shared<TmuxPaneScanner>();
        sources.terminalTabs = std::make_shared<EmptySource>();
        sources.emulatorShells = std::make_shared<EmptySource>();
        sources.agents = std::make_shared<AgentProcessSource>();
        registry_ = std::make_unique<SessionRegistry>(sources);
        ASSERT_TRUE(test::waitUntil(
            [&] { return tmux_->format("main", "#{pane_current_path}") == project_; }));
    }
    void TearDown() override {
        registry_.reset();
        useView_.reset();
    }

    void pass() { ASSERT_TRUE(test::runTask(registry_->refresh())); }
    // A tmux that logs every run.
    QString countingTmux() {
        const QString wrapper = home.file("tmux-counting");
        QFile script(wrapper);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QStringLiteral("#!/bin/sh\necho run >> '%1'\nexec %2 \"$@\"\n")
                         .arg(home.file("tmux-runs"), ProcessScanner::tmuxPath())
                         .toUtf8());
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return wrapper;
    }
    // The usual sources, with every tmux run logged.
    DiscoverySources countingSources() {
        DiscoverySources sources;
        sources.cmux = std::make_shared<EmptyCmuxSurfaceSource>();
        sources.tmux =
            std::make_shared<TmuxPaneScanner>([wrapper = countingTmux()] { return wrapper; });
        sources.terminalTabs = std::make_shared<EmptySource>();
        sources.emulatorShells = std::make_shared<EmptySource>();
        sources.agents = std::make_shared<AgentProcessSource>();
        return sources;
    }
    // Scans until a scan runs no tmux: the listing stands.
    template <typename Scan> bool untilAScanRunsNoTmux(Scan scan) {
        int runs = tmuxRuns();
        return test::waitUntil([&] {
            const int before = std::exchange(runs, tmuxRuns());
            return scan() && tmuxRuns() == before;
        });
    }
    int tmuxRuns() const {
        QFile runs(home.file("tmux-runs"));
        return runs.open(QIODevice::ReadOnly) ? int(runs.readAll().count('\n')) : 0;
    }
    static QString tmuxSocketFolder() {
        return qEnvironmentVariable("TMUX_TMPDIR") + QStringLiteral("/tmux-%1").arg(::getuid());
    }
    // tmux signals a pane's process and returns: it ends a little later.
    static bool hasEnded(qint32 pid) {
        const auto record = ProcessTable::current().record(pid);
        return !record || record->ended;
    }
    SessionRegistry::SessionPtr agentSession() const {
        for (const auto& session : registry_->sessions())
            if (session->stableKey().startsWith("agent:"))
                return session;
        return nullptr;
    }

    QString project_;
    std::unique_ptr<test::TmuxServer> tmux_;
    qint32 server_ = 0;
    std::unique_ptr<SubtreeProcessTable> view_;
    std::unique_ptr<ScopedProcessTable> useView_;
    std::unique_ptr<SessionRegistry> registry_;
};

TEST_F(TmuxRegistryTest, AgentInAPaneIsListedOnceControllableAndFollowsItsWindow) {
    pass();
    const QString paneId = tmux_->format("main", "#{pane_id}");
    const QString paneTty = tmux_->format("main", "#{pane_tty}");
    auto agent = agentSession();
    ASSERT_TRUE(agent);
    ASSERT_TRUE(agent->host());
    EXPECT_EQ(*agent->host(), TerminalHost::tmuxPane(paneId, paneTty));
    EXPECT_TRUE(agent->controllable());
    EXPECT_EQ(agent->name(), "Claude \u00b7 api");
    // The pane and its agent are one session: the agent's, on the pane's host.
    EXPECT_EQ(agent->kind().kind(), ProcessKind::Case::claudeCode);
    EXPECT_EQ(registry_->sessions().size(), 1);
    EXPECT_FALSE(registry_->sessionWithStableKey("tmux:main:0:0"));

    // A window named by hand renames the agent at every pass; a generic
    // name does not.
    tmux_->run({"rename-window", "-t", "main:0", "api server"});
    pass();
    EXPECT_EQ(agent->name(), "api server");
    tmux_->run({"rename-window", "-t", "main:0", "api"});
    pass();
    EXPECT_EQ(agent->name(), "Claude \u00b7 api");
    // Back to automatic naming: the window's name no longer counts.
    tmux_->run({"rename-window", "-t", "main:0", "api server"});
    tmux_->run({"set-option", "-w", "-t", "main:0", "automatic-rename", "on"});
    pass();
    EXPECT_EQ(agent->name(), "Claude \u00b7 api");
}

// An agent under ptw in a pane has a terminal of its own below the pane's.
// With ptw in the pane's foreground (run by the pane's shell, or as the
// pane's own program) the pane shows that agent alone: one row, the agent's,
// controllable through ptw and named after a window named by hand.
TEST_F(TmuxRegistryTest, AnAgentUnderPtwInAPaneIsOneRow) {
    const QString agent = home.file("agent.sh");
    QFile script(agent);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(QStringLiteral("#!/bin/bash\ncd '%1' && exec -a claude '%2'\n")
                     .arg(project_, test::PtySession::fakeAgentPath())
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString wrapped = QStringLiteral("'%1' '%2'").arg(PTW_PATH, agent);
    // The pane's shell stays below ptw: a second command keeps it from exec'ing it.
    tmux_->run({"new-window", "-t", "main:1", "-c", project_, wrapped + "; sleep 300"});
    tmux_->run({"new-window", "-t", "main:2", "-c", project_, "exec " + wrapped});
    tmux_->run({"rename-window", "-t", "main:2", "wrapped by hand"});
    ASSERT_TRUE(test::waitUntil([&] {
        return QDir(home.file(".vantle/sessions")).entryList({"*.json"}, QDir::Files).size() == 2;
    }));
    pass();

    QStringList rows;
    for (const auto& session : registry_->sessions())
        rows << session->stableKey();
    EXPECT_EQ(rows.size(), 3) << rows.join(", ").toStdString();
    for (const char* pane : {"tmux:main:1:0", "tmux:main:2:0"})
        EXPECT_FALSE(registry_->sessionWithStableKey(pane)) << pane;
    int wrappedAgents = 0;
    QStringList names;
    for (const auto& session : registry_->sessions()) {
        if (!session->host() || session->host()->kind() != TerminalHost::Case::ptw)
            continue;
        ++wrappedAgents;
        EXPECT_TRUE(session->controllable());
        names << session->name();
    }
    EXPECT_EQ(wrappedAgents, 2);
    names.sort();
    EXPECT_EQ(names, QStringList({"Claude \u00b7 api", "wrapped by hand"}));
}

// A scan's maps are kept state: asking twice must not empty them.
TEST_F(TmuxRegistryTest, ThePaneMapsOfAScanCanBeAskedAgain) {
    tmux_->run({"rename-window", "-t", "main:0", "api server"});
    TmuxPaneScanner scanner;
    ASSERT_TRUE(test::runTask(scanner.scan()));
    const QString paneTty = tmux_->format("main", "#{pane_tty}");
    for (int ask = 0; ask < 2; ++ask) {
        const auto panes = test::runTask(scanner.paneIdsByTty());
        const auto windows = test::runTask(scanner.windowNamesByTty());
        ASSERT_TRUE(panes && windows);
        EXPECT_EQ(panes->value(paneTty), tmux_->format("main", "#{pane_id}")) << "ask " << ask;
        EXPECT_EQ(windows->value(paneTty), "api server") << "ask " << ask;
    }
}

TEST_F(TmuxRegistryTest, APassRunsTmuxOnce) {
    SessionRegistry registry(countingSources());
    ASSERT_TRUE(test::runTask(registry.refresh()));
    bool tmuxHosted = false;
    for (const auto& session : registry.sessions())
        tmuxHosted = tmuxHosted ||
                     (session->host() && session->host()->kind() == TerminalHost::Case::tmuxPane);
    EXPECT_TRUE(tmuxHosted) << "the agent's pane id came from the pass's one listing";
    EXPECT_EQ(tmuxRuns(), 1);
}

// A pass per beat at rest asks tmux only when a server woke since the last
// listing (a client's command, a pane's output or end) or a server started
// beside it: a minute at rest runs no tmux and none of the user's hooks on
// listings or captures, and whatever a client changed shows at the next beat.
TEST_F(TmuxRegistryTest, AtRestNoTmuxRunsAndNoHookOfTheUserFires) {
    ManualClock clock;
    ScopedClock useClock(clock);
    const QString hooks = home.file("hooks.log");
    for (const char* hook : {"after-list-panes", "after-capture-pane"})
        tmux_->run({"set-hook", "-g", hook,
                    QStringLiteral("run-shell 'echo %1 >> %2'").arg(QLatin1String(hook), hooks)});
    const auto hookRuns = [&] {
        QFile file(hooks);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    };
    SessionRegistry registry(countingSources());
    const auto beat = [&] {
        clock.advance(SessionRegistry::fastPeriod);
        return test::runTask(registry.refresh());
    };
    ASSERT_TRUE(test::runTask(registry.refresh()));
    ASSERT_EQ(tmuxRuns(), 1);
    // The server just started: its folder settles, our listing's wake passes.
    ASSERT_TRUE(untilAScanRunsNoTmux(beat));
    const int listedHooks = tmuxRuns();
    ASSERT_TRUE(test::waitUntil([&] { return hookRuns() == listedHooks; }))
        << "each listing ran the user's hook once";

    // A minute of beats at rest.
    const int restBeats = int(std::chrono::minutes(1) / SessionRegistry::fastPeriod);
    const int atRest = tmuxRuns();
    for (int i = 0; i < restBeats; ++i)
        ASSERT_TRUE(beat());
    EXPECT_EQ(tmuxRuns(), atRest) << "tmux asked at rest";
    // A listing of our own: once its hook has run, any earlier one has too.
    tmux_->run({"list-panes"});
    ASSERT_TRUE(test::waitUntil([&] { return hookRuns() >= listedHooks + 1; }));
    EXPECT_EQ(hookRuns(), listedHooks + 1) << "the user's hooks ran at rest";

    const auto agent = [&] {
        for (const auto& session : registry.sessions())
            if (session->stableKey().startsWith("agent:"))
                return session;
        return SessionRegistry::SessionPtr();
    };
    const auto listed = [&](const char* key) {
        const auto session = registry.sessionWithStableKey(key);
        return session && session->state() != SessionState::exited;
    };
    ASSERT_TRUE(agent());
    QDir().mkpath(home.file("notes"));
    struct Case {
        const char* what;
        QStringList command;
        std::function<bool()> seen;
    };
    const Case cases[] = {
        {"a window renamed",
         {"rename-window", "-t", "main:0", "api server"},
         [&] { return agent()->name() == "api server"; }},
        {"a window opened",
         {"new-window", "-d", "-t", "main:1", "-c", home.file("notes"), "sleep 300"},
         [&] { return listed("tmux:main:1:0"); }},
        {"a window closed",
         {"kill-window", "-t", "main:1"},
         [&] { return !listed("tmux:main:1:0"); }},
    };
    for (const Case& c : cases) {
        tmux_->run(c.command);
        const int before = tmuxRuns();
        ASSERT_TRUE(beat());
        EXPECT_TRUE(c.seen()) << c.what;
        EXPECT_GE(tmuxRuns(), before + 1) << c.what;
    }
}

// A server the user starts beside the default one (tmux -L) while the
// listing stands is listed at the next beat: its socket changed the folder.
TEST_F(TmuxRegistryTest, AServerStartedBesideAStandingListingIsListed) {
    ManualClock clock;
    ScopedClock useClock(clock);
    TmuxPaneScanner scanner([wrapper = countingTmux()] { return wrapper; });
    ASSERT_TRUE(untilAScanRunsNoTmux([&] { return bool(test::runTask(scanner.scan())); }));
    test::TmuxServer other("work", "sleep 300", 120, 40, "other");
    view_ = std::make_unique<SubtreeProcessTable>(
        ProcessTable::current(), QSet<qint32>{server_, other.format("work", "#{pid}").toInt()});
    useView_ = std::make_unique<ScopedProcessTable>(*view_);
    const QString tty = other.format("work", "#{pane_tty}");
    const QString socket = other.socketPath();
    const qint32 otherServer = other.format("work", "#{pid}").toInt();
    const auto sockets = [&] {
        return test::runTask(scanner.paneSocketsByTty()).value_or(QMap<QString, QString>());
    };
    ASSERT_TRUE(test::runTask(scanner.scan()));
    EXPECT_EQ(sockets().value(tty), socket);
    // Standing again, it ends: the next scan no longer names it.
    ASSERT_TRUE(untilAScanRunsNoTmux([&] { return bool(test::runTask(scanner.scan())); }));
    other.run({"kill-server"});
    ASSERT_TRUE(test::waitUntil([&] { return hasEnded(otherServer); }));
    ASSERT_TRUE(test::runTask(scanner.scan()));
    EXPECT_FALSE(sockets().values().contains(socket));
}

TEST_F(TmuxRegistryTest, WithNoServerLeftAPassStartsNoTmux) {
    SessionRegistry registry(countingSources());
    ASSERT_TRUE(test::runTask(registry.refresh()));
    ASSERT_EQ(registry.sessions().size(), 1);
    const auto agent = registry.sessions().first();
    tmux_->run({"kill-server"});
    // A server on its way out still answers on its socket; once it has ended,
    // tmux leaves the socket behind with nothing listening.
    ASSERT_TRUE(test::waitUntil([&] { return hasEnded(server_); }));
    ASSERT_TRUE(QFileInfo::exists(tmuxSocketFolder() + "/default"));
    const int before = tmuxRuns();
    ASSERT_TRUE(test::runTask(registry.refresh()));
    EXPECT_EQ(tmuxRuns(), before) << "only \"no server\" could have come back";
    EXPECT_EQ(agent->state(), SessionState::exited);
}

TEST_F(TmuxRegistryTest, PaneWithoutAgentGivesNoAgentAndAKilledPaneEnds) {
    const QString other = home.file("notes");
    QDir().mkpath(other);
    tmux_->run({"new-window", "-t", "main", "-c", other, "sleep 300"});
    pass();
    const auto agent = agentSession();
    ASSERT_TRUE(agent);
    const auto plain = registry_->sessionWithStableKey("tmux:main:1:0");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->workingDirectory(), other);
    int agents = 0;
    for (const auto& session : registry_->sessions())
        agents += session->stableKey().startsWith("agent:") ? 1 : 0;
    EXPECT_EQ(agents, 1) << "only the pane running an agent gives an agent session";

    tmux_->run({"kill-pane", "-t", "main:0.0"});
    ASSERT_TRUE(test::waitUntil([&] {
        return !tmux_->run({"list-panes", "-t", "main:0"}).size() && hasEnded(agent->pid());
    }));
    pass();
    EXPECT_EQ(agent->state(), SessionState::exited);
    EXPECT_FALSE(registry_->sessionWithStableKey("tmux:main:0:0"));
    EXPECT_NE(plain->state(), SessionState::exited);
    pass();
    EXPECT_FALSE(registry_->sessionWithStableKey(agent->stableKey()));

    // The last pane gone, the server is gone: nothing is kept.
    tmux_->run({"kill-server"});
    ASSERT_TRUE(test::waitUntil([&] { return hasEnded(server_); }));
    pass();
    pass();
    EXPECT_TRUE(registry_->sessions().isEmpty());
}

// A plain pane of a server started beside the default one (tmux -L) is listed
// as the default server's panes are, reached through its own server, also
// when its session and window are named as one of the default server's; it
// goes with its server.
TEST_F(TmuxRegistryTest, APaneOfAServerBesideTheDefaultOneIsListedThroughItsServer) {
    const QString notes = home.file("notes");
    ASSERT_TRUE(QDir().mkpath(notes));
    test::TmuxServer other("main", QStringLiteral("sh -c \"cd '%1' && exec sleep 300\"").arg(notes),
                           120, 40, "other");
    const qint32 otherServer = other.format("main", "#{pid}").toInt();
    ASSERT_GT(otherServer, 0);
    // The view in use goes first: its end puts no table back.
    useView_.reset();
    view_ = std::make_unique<SubtreeProcessTable>(ProcessTable::current(),
                                                  QSet<qint32>{server_, otherServer});
    useView_ = std::make_unique<ScopedProcessTable>(*view_);
    ASSERT_TRUE(
        test::waitUntil([&] { return other.format("main", "#{pane_current_path}") == notes; }));
    const QString socket = other.socketPath();
    const QString key = "tmux:main:0:0@" + socket;

    ASSERT_TRUE(test::waitUntil([&] {
        pass();
        return bool(registry_->sessionWithStableKey(key));
    }));
    const auto pane = registry_->sessionWithStableKey(key);
    EXPECT_EQ(pane->workingDirectory(), notes);
    ASSERT_TRUE(pane->host());
    EXPECT_EQ(pane->host()->tmuxSocket(), socket);
    EXPECT_EQ(pane->host()->paneID(), other.format("main", "#{pane_id}"));
    EXPECT_EQ(pane->tty(), other.format("main", "#{pane_tty}"));
    // The default server's agent is its one entry still.
    const auto agent = agentSession();
    ASSERT_TRUE(agent);
    EXPECT_TRUE(agent->host() && agent->host()->tmuxSocket().isEmpty());
    int panes = 0;
    for (const auto& session : registry_->sessions())
        panes += session->stableKey().startsWith("tmux:") ? 1 : 0;
    EXPECT_EQ(panes, 1) << "the default server's pane is its agent's entry";

    other.run({"kill-server"});
    ASSERT_TRUE(test::waitUntil([&] { return hasEnded(otherServer); }));
    ASSERT_TRUE(test::waitUntil([&] {
        pass();
        return pane->state() == SessionState::exited || !registry_->sessionWithStableKey(key);
    }));
    EXPECT_NE(agent->state(), SessionState::exited);
}

// With no default server at all, the panes of a server beside where it would
// be are listed still.
TEST_F(TmuxRegistryTest, APaneOfAServerBesideIsListedWithNoDefaultServer) {
    tmux_->run({"kill-server"});
    ASSERT_TRUE(test::waitUntil([&] { return hasEnded(server_); }));
    TmuxPaneScanner scanner;
    ASSERT_TRUE(test::runTask(scanner.scan()));
    const QString notes = home.file("notes");
    ASSERT_TRUE(QDir().mkpath(notes));
    test::TmuxServer other("work", QStringLiteral("sh -c \"cd '%1' && exec sleep 300\"").arg(notes),
                           120, 40, "other");
    const qint32 otherServer = other.format("work", "#{pid}").toInt();
    ASSERT_GT(otherServer, 0);
    useView_.reset();
    view_ =
        std::make_unique<SubtreeProcessTable>(ProcessTable::current(), QSet<qint32>{otherServer});
    useView_ = std::make_unique<ScopedProcessTable>(*view_);
    const QString key = "tmux:work:0:0@" + other.socketPath();
    EXPECT_TRUE(test::waitUntil([&] {
        const auto scan = test::runTask(scanner.scan());
        return scan && std::any_of(scan->reports.cbegin(), scan->reports.cend(),
                                   [&](const ProcessInfo& r) { return r.stableKey == key; });
    }));
}

} // namespace
