// Which session a hook event belongs to: terminal first, then the agents of
// its folder, never a guess between look-alikes or a plain shell.
#include "hook_engine_fixture.h"

#include "state/hooks/hook_session_matcher.h"

#include <QProcess>

#include <sys/wait.h>
#include <unistd.h>

namespace vantle {
namespace {

using test::agentReport;
using test::runTask;

class HookMatchingTest : public test::HookEngineTest {
protected:
    std::shared_ptr<AgentSession> match(const QString& cwd, const QString& tty = {},
                                        const QString& claudeSessionID = {},
                                        const QDateTime& stamped = {}) {
        HookEvent event;
        event.ts = stamped;
        event.cwd = cwd;
        event.tty = tty;
        event.claudeSessionID = claudeSessionID;
        HookSessionMatcher matcher(engine->context());
        auto found = runTask(matcher.match(event));
        return found ? *found : nullptr;
    }
    ProcessInfo on(ProcessInfo info, const QString& tty) {
        info.tty = tty;
        info.host = TerminalHost::ttyOnly(tty);
        return info;
    }
    ProcessInfo kind(ProcessInfo info, ProcessKind kind, std::optional<QString> hint = {}) {
        info.kind = std::move(kind);
        info.agentHint = std::move(hint);
        return info;
    }
    QString dir(const QString& name) {
        const QString path = home.file(name);
        QDir().mkpath(path);
        return path;
    }
};

TEST_F(HookMatchingTest, TerminalWinsOverFolderInEitherForm) {
    const QString api = dir("api"), web = dir("web");
    report({agentReport(0, "a", api), on(agentReport(0, "b", web), "/dev/pts/41")});
    // The hook names "pts/41"; the session keeps the device path.
    EXPECT_EQ(match(api, "pts/41"), byKey("b"));
    EXPECT_EQ(match(api, "/dev/pts/41"), byKey("b"));
    // A terminal that no session owns leaves the folder to decide.
    EXPECT_EQ(match(api, "pts/99"), byKey("a"));
}

TEST_F(HookMatchingTest, TerminalOfAnExitedOrOtherAgentFallsThroughToFolder) {
    // A process that has ended, though no scan has said so yet: a new agent
    // may already have its terminal.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    // One that ended and waits for its parent to collect it.
    const pid_t zombie = ::fork();
    if (zombie == 0)
        ::_exit(0);
    ASSERT_GT(zombie, 0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, zombie, &info, WEXITED | WNOWAIT), 0);

    const QString api = dir("api"), other = dir("other");
    report({agentReport(0, "a", api),
            on(kind(agentReport(0, "codex", other), ProcessKind::codex(other)), "pts/5"),
            on(agentReport(0, "gone", other), "pts/6"),
            on(agentReport(ended, "ended", other), "pts/7"),
            on(agentReport(zombie, "zombie", other), "pts/9"),
            on(agentReport(::getpid(), "live", other), "pts/8")});
    byKey("gone")->setState(SessionState::exited);
    EXPECT_EQ(match(api, "pts/5"), byKey("a"));
    EXPECT_EQ(match(api, "pts/6"), byKey("a"));
    EXPECT_EQ(match(api, "pts/7"), byKey("a"));
    EXPECT_EQ(match(api, "pts/9"), byKey("a"));
    EXPECT_EQ(match(api, "pts/8"), byKey("live"));
    ::waitpid(zombie, nullptr, 0);
}

TEST_F(HookMatchingTest, AnAgentThatEndedStillTakesWhatItStampedBeforeItsEnd) {
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const QString api = dir("api"), other = dir("other");
    report({agentReport(0, "a", api), on(agentReport(ended, "ended", other), "pts/7")});
    const QString own = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QString newcomer = QUuid::createUuid().toString(QUuid::WithoutBraces);
    HookSessionMatcher matcher(engine->context());
    // Its turn began while it ran.
    matcher.noteConversation(byKey("ended")->id(), own);
    const QDateTime wrote = clock.now(); // its Stop, written on its way out
    clock.advance(Duration(2000));

    struct Case {
        const char* what;
        QDateTime stamped;
        QString conversation;
        const char* taker;
    };
    const Case cases[] = {
        {"its own, stamped before the end was seen", wrote, own.toUpper(), "ended"},
        {"stamped after: not its own", clock.now().addMSecs(500), own, "a"},
        {"a new agent's on its terminal, stamped before", wrote, newcomer, "a"},
        {"no conversation named", wrote, QString(), "a"},
        {"no stamp", QDateTime(), own, "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HookEvent event;
        event.ts = c.stamped;
        event.cwd = api;
        event.tty = "pts/7";
        event.claudeSessionID = c.conversation;
        const auto found = runTask(matcher.match(event));
        EXPECT_EQ(found ? *found : nullptr, byKey(c.taker));
    }
    // Seen ended by the matcher first: the scan keeps that time.
    ASSERT_TRUE(byKey("ended")->processEndSeenAt());
    EXPECT_EQ(*byKey("ended")->processEndSeenAt(), clock.now());
}

TEST_F(HookMatchingTest, FoldersCompareAfterLinksDotsAndSlashesButKeepCase) {
    const QString real = dir("proj");
    ASSERT_TRUE(QFile::link(real, home.file("link")));
    struct Case {
        const char* eventDir;
        bool matches;
    } cases[] = {{"proj", true},           {"link", true},  {"proj/", true},
                 {"proj/../proj/.", true}, {"Proj", false}, {"projx", false}};
    report({agentReport(0, "a", real)});
    for (const Case& c : cases)
        EXPECT_EQ(match(home.file(c.eventDir)) != nullptr, c.matches) << c.eventDir;
    // And the other way round: the session's folder given through the link.
    report({agentReport(0, "b", home.file("link/"))});
    EXPECT_EQ(match(real), byKey("b"));
}

TEST_F(HookMatchingTest, LoneAgentIsChosenButShellsAndLookAlikesAreNot) {
    const QString api = dir("api");
    const QString otherID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // One agent: chosen even when the event names another conversation.
    report({agentReport(0, "a", api), kind(agentReport(0, "sh", api), ProcessKind::shell("bash")),
            kind(agentReport(0, "cx", api), ProcessKind::codex(api))});
    EXPECT_EQ(match(api, {}, otherID), byKey("a"));

    // A plain shell alone in the folder would get the reply typed as a command.
    report({kind(agentReport(0, "sh2", api), ProcessKind::shell("bash"))});
    EXPECT_EQ(match(api), nullptr);
    // ...but by its terminal it is the agent's own.
    report({on(kind(agentReport(0, "sh3", api), ProcessKind::shell("bash")), "pts/7")});
    EXPECT_EQ(match(api, "pts/7"), byKey("sh3"));
    // A shell in which an agent was found counts as that agent.
    report({kind(agentReport(0, "sh4", api), ProcessKind::shell("bash"), "claudeCode")});
    EXPECT_EQ(match(api), byKey("sh4"));

    // Two agents and nothing to tell them apart: no session.
    report({agentReport(0, "t1", api), agentReport(0, "t2", api)});
    EXPECT_EQ(match(api, {}, otherID), nullptr);
    // An exited twin does not count.
    byKey("t2")->setState(SessionState::exited);
    EXPECT_EQ(match(api), byKey("t1"));
}

TEST_F(HookMatchingTest, TwinsAreToldApartByProcessTranscriptOrRecord) {
    const QString api = dir("api");
    const QString id = "0f9c1d2e-3b4a-4c5d-8e6f-7a8b9c0d1e2f";
    // A real process started with the conversation's id, alive until killed.
    QProcess process;
    process.start("sh", {"-c", "read line", "sh", "--session-id", id.toUpper()});
    ASSERT_TRUE(process.waitForStarted());
    report({agentReport(0, "a", api), agentReport(qint32(process.processId()), "b", api)});
    EXPECT_EQ(match(api, {}, id), byKey("b")) << "ids compare without case";
    process.kill();
    process.waitForFinished();

    report({agentReport(0, "c", api), agentReport(0, "d", api)});
    host.transcripts.insert(byKey("d")->id(), home.file(".claude/projects/x/" + id + ".jsonl"));
    EXPECT_EQ(match(api, {}, id.toUpper()), byKey("d"));
    host.transcripts.clear();

    // A shared-session record pins the folder's conversation, case and all.
    QDir().mkpath(home.file(".vantle/sessions"));
    QFile record(home.file(".vantle/sessions/pin.json"));
    ASSERT_TRUE(record.open(QIODevice::WriteOnly));
    record.write(
        QJsonDocument(
            QJsonObject{{"agent", "claudeCode"}, {"cwd", api}, {"sessionID", id}, {"ts", 1.0}})
            .toJson());
    record.close();
    clock.advance(Duration(2000)); // past the records' cache
    EXPECT_EQ(match(api, {}, id), byKey("c"));
    EXPECT_EQ(match(api, {}, id.toUpper()), nullptr);
}

} // namespace
} // namespace vantle
