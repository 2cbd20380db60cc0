// Quitting a busy agent: the built vantle-agent with agents in tmux panes whose
// screens it reads, hook events arriving and a phone asking for chats,
// histories and searches, stopped with SIGTERM at random moments. Every stop
// ends with status 0 and, in the sanitizer tree, without a report: nothing
// under way at the quit resumes into a part already gone.
#include "appinfo/app_paths.h"

#include "agent_process_test.h"
#include "support/hook_event_file.h"
#include "support/tmux_server.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

#include <csignal>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Keeps drawing, so that every screen read finds new output, and keeps a
// transcript that chats, histories and searches read.
const char* const kBusyClaude = R"(#!/usr/bin/python3
import json, os, sys, time
os.chdir(sys.argv[1])
cwd = os.getcwd()
folder = os.path.join(os.environ["HOME"], ".claude", "projects", cwd.replace("/", "-").replace(".", "-"))
os.makedirs(folder, exist_ok=True)
path = os.path.join(folder, "7e1d2f3a-0000-4000-8000-00000000000%s.jsonl" % sys.argv[2])
with open(path, "a") as f:
    for n in range(40):
        f.write(json.dumps({"type": "user" if n % 2 == 0 else "assistant", "uuid": "m%d" % n,
                            "cwd": cwd, "timestamp": "2026-03-01T10:00:%02dZ" % n,
                            "message": {"role": "user" if n % 2 == 0 else "assistant",
                                        "content": "zebra line %d" % n}}) + "\n")
n = 0
while True:
    n += 1
    sys.stdout.write("working on step %d\r\n" % n)
    sys.stdout.flush()
    time.sleep(0.05)
)";

constexpr int kAgents = 3;
// Bounded both ways: enough stops to meet a quit in the middle of work (every
// kind at least once, however slow the machine), few enough for the
// sanitizer tree on a loaded machine.
constexpr int kLeastStops = 4;
constexpr int kStops = 12;
constexpr auto kTimeBudget = 150s;

class QuitRoadTest : public AgentProcessTest {
protected:
    // The agent has set up its answer to SIGTERM: before, the signal ends
    // any program, as it does before main.
    bool catchesSigterm() {
        QFile status(QStringLiteral("/proc/%1/status").arg(agent.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("SigCgt:"))
                return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
        return false;
    }

    void dropHookEvent(const QString& folder, const QString& type) {
        writeHookEvent(AppPaths::vantleEventsDirectory(), type, folder,
                       QDateTime::currentMSecsSinceEpoch() / 1000.0,
                       {{"claude_session_id", "7e1d2f3a-0000-4000-8000-000000000001"}});
    }
};

TEST_F(QuitRoadTest, StoppedAtRandomMomentsWhileBusyItAlwaysExitsCleanly) {
    ASSERT_TRUE(QDir().mkpath(home.file("work")) && QDir().mkpath(home.file("bin")));
    const QString folder = QDir(home.file("work")).canonicalPath();
    const QString fake = writeFakeClaude(home.file("bin"), kBusyClaude);
    ASSERT_FALSE(fake.isEmpty());
    TmuxServer tmux("agents", fake + " " + folder + " 1");
    for (int i = 2; i <= kAgents; ++i)
        tmux.run({"split-window", "-t", "agents", fake + " " + folder + " " + QString::number(i)});
    QDir().mkpath(AppPaths::vantleEventsDirectory());

    QElapsedTimer elapsed;
    elapsed.start();
    auto* random = QRandomGenerator::global();
    int stops = 0;
    for (; stops < kStops && (stops < kLeastStops || elapsed.elapsed() <
                                                         std::chrono::milliseconds(kTimeBudget).count());
         ++stops) {
        SCOPED_TRACE("stop " + std::to_string(stops + 1));
        // Now and then the quit comes while the agent is still starting.
        if (stops % 4 == 3) {
            ASSERT_NE(startNamedAgent(), 0);
            ASSERT_TRUE(waitUntil([&] { return catchesSigterm(); }));
            QTest::qWait(int(random->bounded(600)));
        } else {
            const quint16 port = startListeningAgent();
            ASSERT_NE(port, 0);
            TestPhone phone;
            ASSERT_TRUE(pairWithAgent(phone, port));
            const QStringList sessions = listedSessions(phone, kAgents);
            ASSERT_GE(sessions.size(), kAgents) << "the agents in tmux were never listed";
            // A burst of work, and the quit somewhere inside it.
            for (const QString& id : sessions) {
                phone.send("chat_request", {{"sessionID", id}});
                phone.send("history_request", {{"sessionID", id}, {"maxLines", 100}});
            }
            phone.send("search_request", {{"query", "zebra"}});
            dropHookEvent(folder, "running");
            dropHookEvent(folder, "permission");
            QElapsedTimer burst;
            burst.start();
            const qint64 quitAt = random->bounded(1500);
            while (burst.elapsed() < quitAt)
                phone.next(10ms);
        }
        ::kill(static_cast<pid_t>(agent.processId()), SIGTERM);
        ASSERT_TRUE(agent.waitForFinished(60000));
        const QString err = QString::fromUtf8(agent.readAllStandardError());
        EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(agent.exitCode(), 0) << err.toStdString();
        EXPECT_FALSE(err.contains("Sanitizer") || err.contains("runtime error"))
            << err.toStdString();
        if (HasFailure())
            break;
    }
}

// Waits at its prompt: it writes once and then nothing.
const char* const kIdleClaude = R"(#!/usr/bin/python3
import os, sys, time
os.chdir(sys.argv[1])
sys.stdout.write("ready for %s\r\n" % sys.argv[2])
sys.stdout.flush()
while True:
    time.sleep(60)
)";

// An agent killed with SIGKILL cannot close the pipe it opened on a pane: its
// "cat >> log" stays on the pane. The next agent's start closes that pipe
// and removes the log, and leaves the pipe the user opened on another pane.
TEST_F(QuitRoadTest, APipeLeftByAKilledAgentIsClosedByTheNextStart) {
    ASSERT_TRUE(QDir().mkpath(home.file("work")) && QDir().mkpath(home.file("bin")) &&
                QDir().mkpath(home.file("tmp")));
    const QString folder = QDir(home.file("work")).canonicalPath();
    const QString temporary = QDir(home.file("tmp")).canonicalPath();
    const QString fake = writeFakeAgent(home.file("bin"), "claude", kIdleClaude);
    ASSERT_FALSE(fake.isEmpty());
    TmuxServer tmux("ours", fake + " " + folder + " ours");
    tmux.run({"new-session", "-d", "-s", "users", fake + " " + folder + " users"});
    const QString ours = tmux.format("ours", "#{pane_id}");
    const QString users = tmux.format("users", "#{pane_id}");
    const QString userLog = home.file("user.log");
    tmux.run({"pipe-pane", "-t", users, "cat >> " + userLog});
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", temporary);
    agent.setProcessEnvironment(environment);

    // The first agent opens a pipe of its own on the pane without one.
    const quint16 port = startListeningAgent();
    ASSERT_NE(port, 0);
    const qint64 killed = agent.processId();
    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));
    const QStringList sessions = listedSessions(phone, 2);
    ASSERT_GE(sessions.size(), 2) << "the agents in tmux were never listed";
    for (const QString& id : sessions)
        phone.send("history_request", {{"sessionID", id}, {"maxLines", 100}});
    const auto logsOf = [&](qint64 pid) {
        return QDir(temporary).entryList({QStringLiteral("vantle-pipe-%1-*").arg(pid)},
                                         QDir::Dirs | QDir::Hidden);
    };
    ASSERT_TRUE(waitUntil([&] { return tmux.format(ours, "#{pane_pipe}") == "1"; }, 60s));
    ASSERT_TRUE(waitUntil([&] { return !logsOf(killed).isEmpty(); }));
    EXPECT_EQ(tmux.format(users, "#{pane_pipe}"), "1");

    ::kill(static_cast<pid_t>(killed), SIGKILL);
    ASSERT_TRUE(agent.waitForFinished(30000));
    EXPECT_EQ(tmux.format(ours, "#{pane_pipe}"), "1") << "nobody closed the killed agent's pipe";
    ASSERT_EQ(logsOf(killed).size(), 1);

    ASSERT_NE(startListeningAgent(), 0);
    EXPECT_TRUE(waitUntil([&] { return tmux.format(ours, "#{pane_pipe}") == "0"; }, 60s));
    EXPECT_TRUE(waitUntil([&] { return logsOf(killed).isEmpty(); }));
    EXPECT_EQ(tmux.format(users, "#{pane_pipe}"), "1") << "the user's pipe stays";
    tmux.run({"send-keys", "-t", users, "-l", "still mine"});
    EXPECT_TRUE(waitUntil([&] {
        QFile file(userLog);
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("still mine");
    }));
}

} // namespace
