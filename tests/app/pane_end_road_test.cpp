// The end of a run in a tmux pane, end to end: the built vantle-agent as its
// own process, a tmux server of the test's own, and a fake `claude` under the
// real ptw in a pane, whose turn ends with a Stop through the installed hook
// script and which quits 5 s later, its pane with it. The pane with the agent
// in front is the agent's one entry; it is never reported ended mid-run,
// though a phone gave a push token, and it leaves the list.
#include "appinfo/app_paths.h"
#include "appinfo/user_defaults.h"

#include "agent_process_test.h"
#include "support/coro_test.h"
#include "support/test_phone.h"
#include "support/tmux_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Works (numbered output lines) from the user's prompt, written to its
// transcript, until the test drops "stop" in its folder; then ends its turn
// with a Stop and quits 5 s later.
const char* const kTurnThenQuit = R"(#!/usr/bin/python3
import json, os, subprocess, sys, time, tty
tty.setraw(0)
home = os.environ["HOME"]
hook = os.path.join(home, ".vantle", "bin", "vantle-event")
cwd = os.getcwd()
session = "5d0c7e9a-1b2c-4d3e-8f4a-5b6c7d8e9f0a"
projects = os.path.join(home, ".claude", "projects", cwd.replace("/", "-").replace(".", "-"))
os.makedirs(projects, exist_ok=True)
with open(os.path.join(projects, session + ".jsonl"), "a") as transcript:
    transcript.write(json.dumps({"type": "user", "uuid": "u1", "cwd": cwd, "sessionId": session,
                                 "timestamp": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
                                 "message": {"role": "user", "content": "count for me"}}) + "\n")
def event(name):
    data = {"hook_event_name": name, "session_id": session, "cwd": cwd}
    subprocess.run([hook], input=json.dumps(data).encode(), timeout=30)
event("UserPromptSubmit")
line = 0
while not os.path.exists("stop"):
    line += 1
    os.write(1, b"line %d\r\n" % line)
    time.sleep(0.2)
event("Stop")
open("stopped", "w").close()
time.sleep(5)
)";

class PaneEndRoadTest : public AgentProcessTest {
protected:
    // What the phone was told of the entries in `folder`: their kinds by id,
    // and every state each was given.
    void take(const PhoneMessage& message, const QString& folder) {
        if (message.type == "session_list" || message.type == "session_update") {
            listed.clear();
            for (const auto& entry : message.payload.value("sessions").toArray()) {
                const QJsonObject session = entry.toObject();
                if (session.value("workingDirectory").toString() != folder)
                    continue;
                const QString id = session.value("id").toString();
                listed.insert(id, session.value("kind").toString());
                kinds.insert(id, session.value("kind").toString());
                note(id, session.value("state").toString());
            }
        } else if (message.type == "agent_state") {
            const QString id = message.payload.value("sessionID").toString();
            if (kinds.contains(id))
                note(id, message.payload.value("state").toString());
        }
    }
    // Each change once.
    void note(const QString& id, const QString& state) {
        QStringList& seen = states[id];
        if (seen.isEmpty() || seen.last() != state)
            seen.append(state);
    }
    bool stateSeen(const QString& kind, const QStringList& wanted) const {
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            if (kinds.value(it.key()) == kind)
                for (const QString& state : wanted)
                    if (it.value().contains(state))
                        return true;
        return false;
    }
    std::string seen() const {
        std::string text;
        for (auto it = states.cbegin(); it != states.cend(); ++it)
            text += kinds.value(it.key()).toStdString() + ": " +
                    it.value().join(' ').toStdString() + "\n";
        return text;
    }

    QMap<QString, QString> listed; // in the last list
    QMap<QString, QString> kinds;
    QMap<QString, QStringList> states;
};

TEST_F(PaneEndRoadTest, AnAgentThatStopsAndQuitsIsNeverEndedMidRunByItsEntryOrItsPanes) {
    // Terminal control installs the hook script the fake agent runs.
    UserDefaults(AppPaths::userDefaultsFile()).setBool("vantle.terminalControlEnabled", true);
    const quint16 port = startListeningAgent();
    ASSERT_NE(port, 0);
    ASSERT_TRUE(waitUntil(
        [] { return QFile::exists(AppPaths::vantleBinDirectory() + "/vantle-event"); }, 60s));
    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));
    phone.send(
        "push_token",
        {{"token", "0a1b2c3d"}, {"environment", "development"}, {"bundleID", "app.vantle.test"}});
    ASSERT_TRUE(waitForMessage(phone, [](const PhoneMessage& m) { return m.type == "push_key"; }));

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString folder = QDir(work.path()).canonicalPath();
    const QString fake = writeFakeClaude(folder, kTurnThenQuit);
    ASSERT_FALSE(fake.isEmpty());
    TmuxServer tmux("keeper", "sleep 1000000");
    tmux.run({"new-session", "-d", "-s", "run", "-x", "120", "-y", "40", "-c", folder,
              QString("exec %1 %2").arg(PTW_PATH, fake)});

    // One entry, the agent's, seen at work: the pane is not listed beside it
    // (for a scan before its agent is found it may be).
    const auto asked = [&] {
        phone.send("session_list_req", {});
        return waitForMessage(
            phone,
            [&](const PhoneMessage& message) {
                take(message, folder);
                return message.type == "session_list";
            },
            30s);
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            asked();
            const QStringList working{"running", "thinking", "editing"};
            return stateSeen("claudeCode", working) && listed.values() == QStringList{"claudeCode"};
        },
        120s))
        << seen();

    QFile(folder + "/stop").open(QIODevice::WriteOnly);
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(folder + "/stopped"); }, 60s));
    // The pane closes with its agent; its entry leaves the list.
    ASSERT_TRUE(waitUntil(
        [&] {
            while (auto message = phone.next(0ms))
                take(*message, folder);
            if (tmux.run({"list-sessions", "-F", "#{session_name}"}).split('\n').contains("run"))
                return false;
            asked();
            return listed.isEmpty();
        },
        120s))
        << seen();

    EXPECT_FALSE(stateSeen("claudeCode", {"ended"})) << seen();
    EXPECT_FALSE(stateSeen("tmux", {"ended"})) << seen();
    QFile console(this->console());
    ASSERT_TRUE(console.open(QIODevice::ReadOnly));
    const QByteArray said = console.readAll();
    EXPECT_TRUE(said.contains("token=true")) << said.toStdString();
    EXPECT_FALSE(said.contains("[push] state=ended")) << said.toStdString();
}

} // namespace
