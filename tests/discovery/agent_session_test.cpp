#include "discovery/agent_session.h"

#include "runtime/clock.h"
#include "runtime/detached_tasks.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;
using Field = AgentSession::Field;

namespace {

ProcessInfo report(qint32 pid = 100, QString cwd = "/") {
    ProcessInfo info;
    info.pid = pid;
    info.name = "claude";
    info.cmdline = "claude --resume";
    info.cwd = cwd;
    info.kind = ProcessKind::claudeCode(cwd);
    info.stableKey = "agent:claudeCode:3:" + cwd;
    info.tty = "/dev/pts/3";
    return info;
}

QList<Field> fieldsOf(const QSignalSpy& spy) {
    QList<Field> fields;
    for (const auto& call : spy)
        fields.append(call.at(0).value<Field>());
    return fields;
}

class AgentSessionTest : public ::testing::Test {
protected:
    ManualClock clock;
    ScopedClock useClock{clock};
};

} // namespace

TEST_F(AgentSessionTest, StartsFromTheReport) {
    ProcessInfo info = report();
    info.agentHint = "claudeCode";
    info.host = TerminalHost::ptw("/s.sock", "/dev/pts/3");
    AgentSession session(info, false);
    EXPECT_FALSE(session.id().isNull());
    EXPECT_EQ(session.state(), SessionState::idle);
    EXPECT_EQ(session.stateEnteredAt(), std::nullopt);
    EXPECT_EQ(session.startedAt(), clock.now());
    EXPECT_EQ(session.lastActivityAt(), clock.now());
    EXPECT_LT(session.lastTitleResolveAt(), QDateTime::fromSecsSinceEpoch(0));
    EXPECT_EQ(session.lastModelTry(), AgentSession::distantPast());
    EXPECT_EQ(session.detectedAgentKind(), "claudeCode");
    EXPECT_EQ(session.host(), info.host);
    EXPECT_EQ(session.kind().workspace(), "/");
}

TEST_F(AgentSessionTest, SameStateChangesNothingAndNotifiesNobody) {
    AgentSession session(report(), false);
    QSignalSpy spy(&session, &AgentSession::changed);
    const QDateTime before = session.lastActivityAt();
    clock.advance(5s);
    session.setState(SessionState::idle);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(session.lastActivityAt(), before);
    EXPECT_EQ(session.stateEnteredAt(), std::nullopt);
    EXPECT_FALSE(session.hadWorkInFlight());
}

TEST_F(AgentSessionTest, WorkStatesMarkWorkInFlightUntilCompletion) {
    AgentSession session(report(), false);
    QSignalSpy spy(&session, &AgentSession::changed);
    clock.advance(1s);
    session.setState(SessionState::running);
    EXPECT_EQ(fieldsOf(spy), (QList<Field>{Field::state, Field::lastActivityAt,
                                           Field::stateEnteredAt, Field::hadWorkInFlight}));
    EXPECT_EQ(session.stateEnteredAt(), clock.now());
    EXPECT_TRUE(session.hadWorkInFlight());

    session.setState(SessionState::idle); // leaving a work state keeps the mark
    EXPECT_TRUE(session.hadWorkInFlight());
    session.setCompletedAt(std::nullopt);
    EXPECT_TRUE(session.hadWorkInFlight());
    session.setCompletedAt(clock.now());
    EXPECT_FALSE(session.hadWorkInFlight());

    // Setting the same completion time again still applies the rule.
    session.setState(SessionState::waitingForInput);
    EXPECT_TRUE(session.hadWorkInFlight());
    session.setCompletedAt(session.completedAt());
    EXPECT_FALSE(session.hadWorkInFlight());
}

TEST_F(AgentSessionTest, UpdateWithTheSamePidKeepsWhatWasLearnt) {
    AgentSession session(report(), false);
    session.setResolvedModel("opus");
    session.setLastTitleResolveAt(clock.now());
    const QDateTime started = session.startedAt();
    clock.advance(10s);

    ProcessInfo next = report();
    next.name = "renamed";
    next.tty = "/dev/pts/9";
    next.cwd = "/elsewhere";
    next.kind = ProcessKind::codex("/elsewhere");
    session.update(next);
    EXPECT_EQ(session.resolvedModel(), "opus");
    EXPECT_EQ(session.startedAt(), started);
    EXPECT_EQ(session.name(), "renamed");
    EXPECT_EQ(session.tty(), "/dev/pts/9");
    EXPECT_EQ(session.workingDirectory(), "/");
    EXPECT_EQ(session.kind(), ProcessKind::claudeCode("/"));
}

TEST_F(AgentSessionTest, UpdateWithANewPidResetsOnlyProcessFacts) {
    AgentSession session(report(), false);
    session.setResolvedModel("opus");
    session.setResolvedTitle("Fix the build");
    session.setTitleResolved(true);
    session.setLastTitleResolveAt(clock.now());
    clock.advance(10s);
    session.update(report(200));
    EXPECT_EQ(session.pid(), 200);
    EXPECT_EQ(session.resolvedModel(), std::nullopt);
    EXPECT_EQ(session.lastTitleResolveAt(), AgentSession::distantPast());
    EXPECT_EQ(session.startedAt(), clock.now());
    EXPECT_EQ(session.resolvedTitle(), "Fix the build");
    EXPECT_TRUE(session.titleResolved());
}

TEST_F(AgentSessionTest, ScansCanSetButNeverClearOptionalFacts) {
    ProcessInfo info = report();
    info.host = TerminalHost::tmuxPane("%1", "/dev/pts/3");
    info.cmuxSurfaceID = "surface";
    info.agentHint = "codex";
    AgentSession session(info, false);
    session.update(report());
    EXPECT_EQ(session.host(), TerminalHost::tmuxPane("%1", "/dev/pts/3"));
    EXPECT_EQ(session.cmuxSurfaceID(), "surface");
    EXPECT_EQ(session.detectedAgentKind(), "codex");

    ProcessInfo moved = report();
    moved.host = TerminalHost::ptw("/x.sock", "/dev/pts/3");
    session.update(moved);
    EXPECT_EQ(session.host(), moved.host);
}

TEST_F(AgentSessionTest, ControllableFollowsHostKindAndAdapter) {
    struct Case {
        std::optional<TerminalHost> host;
        ProcessKind kind;
        bool native;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, ProcessKind::claudeCode("/"), false, false},
        {TerminalHost::ttyOnly("/dev/pts/1"), ProcessKind::claudeCode("/"), false, false},
        {TerminalHost::ttyOnly("/dev/pts/1"), ProcessKind::claudeCode("/"), true, true},
        {std::nullopt, ProcessKind::cmux("w", "s"), false, true},
        {TerminalHost::ptw("/a", "/dev/pts/1"), ProcessKind::claudeCode("/"), false, true},
        {TerminalHost::tmuxPane("%1", "/dev/pts/1"), ProcessKind::codex("/"), false, true},
        {TerminalHost::appTerminal("kitty", "/dev/pts/1"), ProcessKind::aider("m", "/"), false,
         true},
        {TerminalHost::cmux("w", "s", "/dev/pts/1"), ProcessKind::claudeCode("/"), false, true},
    };
    for (const Case& c : cases) {
        ProcessInfo info = report();
        info.host = c.host;
        info.kind = c.kind;
        AgentSession session(info, false);
        session.setIsNativeAdapter(c.native);
        EXPECT_EQ(session.controllable(), c.expected) << c.kind.rawValue().toStdString();
    }
}

TEST(AgentSessionGitTest, FindsBranchAndRepositoryNameOnce) {
    test::ScopedHome home;
    const QString repo = home.file("my-repo");
    ASSERT_TRUE(QDir().mkpath(repo + "/sub"));
    auto git = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(repo);
        p.start("/usr/bin/git", args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    };
    ASSERT_TRUE(git({"init", "-q", "-b", "feature/x"}));

    AgentSession session(report(1, repo + "/sub"));
    ASSERT_TRUE(test::waitUntil([&] { return session.gitRepo().has_value(); }));
    EXPECT_EQ(session.gitRepo(), "my-repo");
    EXPECT_EQ(session.gitBranch(), std::nullopt) << "a repository without commits has no HEAD";

    ASSERT_TRUE(git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty",
                     "-m", "first"}));
    AgentSession committed(report(2, repo));
    ASSERT_TRUE(test::waitUntil([&] { return committed.gitBranch().has_value(); }));
    EXPECT_EQ(committed.gitBranch(), "feature/x");
}

TEST(AgentSessionGitTest, OutsideARepositoryAndAtTheRootNothingIsSet) {
    test::ScopedHome home;
    AgentSession outside(report(1, home.path()));
    AgentSession root(report(2, "/"));
    // Give the lookups time to finish; neither may set anything.
    test::runTask(Clock::current().sleep(500ms));
    EXPECT_EQ(outside.gitBranch(), std::nullopt);
    EXPECT_EQ(outside.gitRepo(), std::nullopt);
    EXPECT_EQ(root.gitRepo(), std::nullopt);
}

// Sessions that come and go in one folder ask git once while its HEAD
// stands; a new HEAD (another branch checked out) is asked about again.
TEST(AgentSessionGitTest, AnswersAreKeptUntilTheFoldersHeadChanges) {
    test::ScopedHome home;
    const QString repo = home.file("kept-repo");
    ASSERT_TRUE(QDir().mkpath(repo));
    // Every git run of the sessions leaves a line here; the test's own do not.
    const QString trace = home.file("git-trace");
    qputenv("GIT_TRACE", trace.toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("GIT_TRACE"); });
    auto git = [&](const QStringList& args) {
        QProcess p;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("GIT_TRACE");
        p.setProcessEnvironment(environment);
        p.setWorkingDirectory(repo);
        p.start("/usr/bin/git", args);
        return p.waitForFinished(10000) && p.exitCode() == 0;
    };
    auto gitRuns = [&] {
        QFile file(trace);
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count("built-in: git rev-parse"))
                                              : 0;
    };
    ASSERT_TRUE(git({"init", "-q", "-b", "first"}));
    ASSERT_TRUE(git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty",
                     "-m", "one"}));

    const QString outside = home.file("no-repo/deep");
    ASSERT_TRUE(QDir().mkpath(outside));
    struct Case {
        const char* what;
        QString folder;
        QStringList change; // a git command run before the session starts
        std::optional<QString> branch;
        int runs; // of git by the session
    };
    const Case cases[] = {
        {"the first session in the folder", repo, {}, "first", 2},
        {"another one there, HEAD unchanged", repo, {}, "first", 0},
        {"after another branch was checked out",
         repo,
         {"checkout", "-q", "-b", "second"},
         "second",
         2},
        {"again with that HEAD", repo, {}, "second", 0},
        {"a folder with no repository above it", outside, {}, std::nullopt, 0},
    };
    qint32 pid = 1;
    for (const Case& c : cases) {
        if (!c.change.isEmpty()) {
            ASSERT_TRUE(git(c.change)) << c.what;
        }
        const int before = gitRuns();
        AgentSession session(report(pid++, c.folder));
        if (c.branch) {
            ASSERT_TRUE(test::waitUntil([&] { return session.gitRepo().has_value(); })) << c.what;
        } else {
            // The lookup starts from the event loop; then it is let end.
            QCoreApplication::processEvents();
            ASSERT_TRUE(DetachedTasks::drain(test::kWaitLimit)) << c.what;
        }
        EXPECT_EQ(session.gitRepo(), c.branch ? std::optional<QString>("kept-repo") : std::nullopt)
            << c.what;
        EXPECT_EQ(session.gitBranch(), c.branch) << c.what;
        EXPECT_EQ(gitRuns() - before, c.runs) << c.what;
    }
}
