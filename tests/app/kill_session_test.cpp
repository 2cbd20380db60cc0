// "kill_session" against real child processes.
#include "core_fixture.h"

#include <QJsonArray>
#include <QProcess>

#include <csignal>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class KillSessionTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        phone = pairedPhone();
    }

    // A child that runs until signalled; `ignoreTerm` makes it outlive SIGTERM.
    std::unique_ptr<QProcess> child(bool ignoreTerm) {
        auto process = std::make_unique<QProcess>();
        const QString script = ignoreTerm ? "trap '' TERM; exec sleep 1000" : "exec sleep 1000";
        process->start("/bin/sh", {"-c", script});
        EXPECT_TRUE(process->waitForStarted(5000));
        // The shell has become `sleep` (with TERM ignored when asked) once its name says so.
        const QString comm = QStringLiteral("/proc/%1/comm").arg(process->processId());
        EXPECT_TRUE(waitUntil([&] {
            QFile file(comm);
            return file.open(QIODevice::ReadOnly) && file.readAll().trimmed() == "sleep";
        }));
        return process;
    }

    void kill(const QJsonObject& payload) { phone->send("kill_session", payload); }
    QJsonObject byId(const AgentSession* session) {
        return {{"sessionID", session->id().toString(QUuid::WithoutBraces)}};
    }

    // The next "session_list" leaves the session out.
    void expectListWithout(const QString& stableKey) {
        const auto list = phone->waitFor("session_list");
        ASSERT_TRUE(list);
        for (const auto& entry : list->payload.value("sessions").toArray())
            EXPECT_NE(entry.toObject().value("stableKey").toString(), stableKey);
    }

    static bool ended(QProcess& process) {
        return waitUntil([&] { return process.state() == QProcess::NotRunning; });
    }
    static bool stillRunning(QProcess& process) {
        waitUntil([] { return false; }, 100ms);
        return process.state() == QProcess::Running;
    }

    std::unique_ptr<TestPhone> phone;
};

TEST_F(KillSessionTest, TermEndsAnAgentThatHeedsIt) {
    auto process = child(false);
    AgentSession* session = addSession(agentReport(int(process->processId()), "heeds"));
    session->setEndedAbnormally(true);
    kill(byId(session));
    expectListWithout("heeds");
    ASSERT_TRUE(ended(*process));
    EXPECT_EQ(process->exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(process->exitCode(), SIGTERM);
    EXPECT_EQ(session->state(), SessionState::exited);
    EXPECT_FALSE(session->endedAbnormally());
    clock.advance(800ms); // the follow-up finds nothing to kill
}

TEST_F(KillSessionTest, KillFollowsTermAfterEightHundredMilliseconds) {
    auto process = child(true);
    AgentSession* session = addSession(agentReport(int(process->processId()), "stubborn"));
    // Found by its key: the phone's id is unknown.
    kill({{"sessionID", QUuid::createUuid().toString(QUuid::WithoutBraces)},
          {"stableKey", "stubborn"}});
    expectListWithout("stubborn");
    EXPECT_EQ(session->state(), SessionState::exited);
    EXPECT_TRUE(stillRunning(*process)) << "SIGTERM is ignored";
    clock.advance(799ms);
    EXPECT_TRUE(stillRunning(*process));
    clock.advance(1ms);
    ASSERT_TRUE(ended(*process));
    EXPECT_EQ(process->exitCode(), SIGKILL);
}

TEST_F(KillSessionTest, NoSignalForAnEndedSessionAReusedPidOrNoPid) {
    auto process = child(false);
    const int pid = int(process->processId());
    AgentSession* reused = addSession(agentReport(pid, "reused"));
    AgentSession* exited = addSession(agentReport(pid, "exited"));
    AgentSession* noPid = addSession(agentReport(0, "no-pid"));

    // The process started after the session was found: its pid was reused.
    reused->setStartedAt(QDateTime::fromSecsSinceEpoch(946684800, Qt::UTC));
    kill(byId(reused));
    expectListWithout("reused");
    EXPECT_EQ(reused->state(), SessionState::exited);

    // The session already ended: its pid is not signalled either.
    exited->setState(SessionState::exited);
    kill(byId(exited));
    ASSERT_TRUE(phone->waitFor("session_list"));

    kill(byId(noPid));
    expectListWithout("no-pid");
    EXPECT_EQ(noPid->state(), SessionState::exited);

    // A stale key of an ended session reaches nothing.
    kill({{"sessionID", QUuid::createUuid().toString(QUuid::WithoutBraces)},
          {"stableKey", "exited"}});
    // Messages are handled in order: once this one's list is out, the stale
    // key has been looked up, before any rescan could revive its session.
    kill(byId(noPid));
    ASSERT_TRUE(phone->waitFor("session_list"));
    clock.advance(800ms);
    EXPECT_TRUE(stillRunning(*process));
    process->kill();
    process->waitForFinished(5000);
}

} // namespace
