// The screen-and-transcript pass through the running core on the manual
// clock: a fake OpenCode under the real ptw works with a status line, asks
// through its permission bar and goes idle; the phone follows it through
// "agent_state" and answers the bar by one of its options.
#include "core_fixture.h"
#include "ptw_agent.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Writes OpenCode's database (its model), then shows one screen per phase: it
// works until the terminal sends "n", asks until it is sent Enter (logging
// what it is sent from then on) and then waits at its prompt.
const std::string kFakeOpenCode =
    std::string(kOpenCodeDatabase) +
    R"PY(db.execute("INSERT INTO session VALUES ('ses_road', ?, ?)", (os.getcwd() + "/", int(time.time() * 1000) + 2000))
db.execute("INSERT INTO message VALUES ('m1', 'ses_road', 1, ?)", (json.dumps({"role": "assistant", "modelID": "oc-model"}),))
db.commit()
db.close()
def show(*lines):
    os.write(1, ("\x1b[2J\x1b[H" + "\r\n".join(lines) + "\r\n").encode())
def read_until(marker, log=None):
    while True:
        data = os.read(0, 4096)
        if not data:
            sys.exit(0)
        if log:
            log.write(data)
        if marker in data:
            return
show("> refactor the parser", "\u273b Thinking\u2026 (5s \u00b7 esc to interrupt)")
read_until(b"n")
show("Edit file src/main.rs?", "", "  Allow once   Allow always   Reject", "esc to cancel")
with open(sys.argv[1], "ab", buffering=0) as log:
    read_until(b"\r", log)
    show("Edited src/main.rs", "> ")
    read_until(b"\0", log)
)PY";

class ScreenStateRoadTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        folder = home.file("work");
        QDir().mkpath(folder);
        folder = QDir(folder).canonicalPath();
    }

    // The fake agent under the real ptw, as discovery reports it.
    ProcessInfo startAgent() {
        log = folder + "/received.log";
        ProcessInfo info =
            startUnderPtw(terminal, folder, "opencode", kFakeOpenCode.c_str(), {log.toStdString()},
                          "esc to interrupt", "agent:openCode:" + folder);
        info.kind = ProcessKind::openCode(folder);
        return info;
    }

    // Moves the manual clock in small steps, keeping every "agent_state" the
    // phone reads, until `done` holds.
    bool driveUntil(TestPhone& phone, const std::function<bool()>& done, int steps = 800) {
        for (int i = 0; i < steps; ++i) {
            while (auto message = phone.next(0ms))
                if (message->type == "agent_state")
                    states.append(message->payload);
            if (done())
                return true;
            waitUntil([] { return false; }, 20ms);
            clock.advance(Duration(50));
        }
        return done();
    }

    // The last state the phone was sent is `state`.
    std::function<bool()> lastStateIs(const QString& state) {
        return [this, state] {
            return !states.isEmpty() && states.last().value("state").toString() == state;
        };
    }

    QByteArray logged() const {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    PtyHarness terminal;
    QString folder;
    QString log;
    QList<QJsonObject> states;
};

TEST_F(ScreenStateRoadTest, PhoneFollowsTheAgentsScreenAndAnswersItsBarByOption) {
    AgentSession* session = addSession(startAgent());
    ASSERT_TRUE(session && session->host() && session->host()->kind() == TerminalHost::Case::ptw);
    auto phone = pairedPhone();
    const QString id = session->id().toString(QUuid::WithoutBraces).toUpper();

    // The screen's own status, once the screen has been read.
    ASSERT_TRUE(driveUntil(*phone, [&] {
        return lastStateIs("running")() && states.last().value("status").toString() == "Thinking";
    }));

    terminal.write("n");
    ASSERT_TRUE(driveUntil(*phone, lastStateIs("waitingForInput")));
    const QJsonObject asking = states.last();
    EXPECT_EQ(asking.value("question").toString(), "Edit file src/main.rs?");
    EXPECT_EQ(asking.value("options").toArray(),
              (QJsonArray{QJsonObject{{"label", "Allow once"}, {"action", "1"}},
                          QJsonObject{{"label", "Allow always"}, {"action", "2"}},
                          QJsonObject{{"label", "Reject"}, {"action", "3"}}}));
    EXPECT_FALSE(asking.contains("status"));
    EXPECT_EQ(session->state(), SessionState::waitingForInput);

    // No highlight on a bar: the selection goes to its top, then down to the
    // second option, and Enter picks it.
    phone->send("prompt_answer", {{"sessionID", id}, {"action", "2"}});
    ASSERT_TRUE(driveUntil(*phone, [&] { return logged().contains("\r"); }))
        << logged().toStdString();
    EXPECT_EQ(logged(), QByteArray("\x1b[A").repeated(12) + "\x1b[B\r");

    ASSERT_TRUE(driveUntil(*phone, lastStateIs("idle")));
    EXPECT_EQ(session->state(), SessionState::idle);
    // A few more passes over the unchanged screen send nothing more.
    const qsizetype sent = states.size();
    driveUntil(
        *phone, [] { return false; }, 40);
    EXPECT_EQ(states.size(), sent);

    QStringList seen;
    for (qsizetype i = 0; i < states.size(); ++i) {
        const QJsonObject& state = states[i];
        SCOPED_TRACE(QJsonDocument(state).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(state.value("sessionID").toString(), id);
        EXPECT_EQ(state.value("model").toString(), "oc-model");
        if (i > 0) {
            EXPECT_NE(state, states[i - 1]) << "the same state twice in a row";
        }
        if (seen.isEmpty() || seen.last() != state.value("state").toString())
            seen.append(state.value("state").toString());
    }
    // Before its screen first arrives, output and transcript activity may call
    // the agent idle; then running with its status, the question, running on
    // the answer until the screen has settled at the prompt.
    if (!seen.isEmpty() && seen.first() == "idle")
        seen.removeFirst();
    EXPECT_EQ(seen, (QStringList{"running", "waitingForInput", "running", "idle"}));
}

} // namespace
