// The road of a hook event through the running core: an event file in the
// events folder, the state engine's tick, the session found by discovery, the
// prompt read off the screen of a fake agent under the real ptw or a real tmux
// pane, "agent_state" at the phone, a sealed push through the relay when no
// phone is there, and the phone's answer typed into the agent.
#include "core_fixture.h"
#include "ptw_agent.h"

#include "link/identity_store.h"
#include "appinfo/app_paths.h"
#include "runtime/detached_tasks.h"
#include "platform/process_table.h"
#include "appinfo/user_defaults.h"
#include "runtime/wait_list.h"
#include "services/hook_event_watcher.h"
#include "state/capture/screen_capture.h"
#include "support/hook_event_file.h"
#include "support/pty_harness.h"
#include "support/test_relay.h"
#include "support/tmux_server.h"
#include "terminals/pty_session.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QTemporaryFile>
#include <QUuid>

#include <cstdio>
#include <signal.h>
#include <unistd.h>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// What the process writes on standard output while it lives.
class StdoutCapture {
public:
    StdoutCapture() : file_(QDir::temp().filePath("stdout-XXXXXX")) {
        std::fflush(stdout);
        file_.open();
        saved_ = ::dup(STDOUT_FILENO);
        ::dup2(file_.handle(), STDOUT_FILENO);
    }
    ~StdoutCapture() { restore(); }
    QByteArray text() {
        restore();
        QFile read(file_.fileName());
        return read.open(QIODevice::ReadOnly) ? read.readAll() : QByteArray();
    }

private:
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    QTemporaryFile file_;
    int saved_ = -1;
};

// The end of each fake agent here: it logs every byte it is sent.
const QByteArray kLogsInput = R"(with open(sys.argv[1], "ab", buffering=0) as log:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        log.write(data)
)";

// Shows Claude Code's permission menu, then logs every byte it is sent.
const QByteArray kFakeClaude = R"(#!/usr/bin/python3
import os, sys, tty
tty.setraw(0)
os.write(1, "Bash command\r\n  ls -la\r\nDo you want to proceed?\r\n\u276f 1. Yes\r\n  2. No\r\nEsc to cancel\r\n".encode())
)" + kLogsInput;

// Shows a line of work until it reads "D", then draws a permission bar and
// logs every byte it is sent.
const QByteArray kBarAgent = R"(#!/usr/bin/python3
import os, sys, tty
tty.setraw(0)
os.write(1, b"Read 3 files\r\n")
while os.read(0, 1) != b"D":
    pass
os.write(1, b"Edit file src/main.rs?\r\n\r\n  Allow once   Allow always   Reject\r\nesc to cancel\r\n")
)" + kLogsInput;

// Claude Code's way of drawing: finished work stays above, the box below is
// redrawn in place. Once it reads "D", it erases the box line by line upwards
// and draws the permission menu over it, then logs every byte it is sent.
const QByteArray kInPlaceAgent = R"(#!/usr/bin/python3
import os, sys, tty
tty.setraw(0)
os.write(1, "\u25cf Read 3 files\r\n> \r\n  ? for shortcuts".encode())
while os.read(0, 1) != b"D":
    pass
erase = b"\x1b[2K\x1b[1A\x1b[2K\x1b[G"
menu = "Bash command\r\n  ls -la\r\nDo you want to proceed?\r\n\u276f 1. Yes\r\n  2. No\r\nEsc to cancel"
os.write(1, erase + menu.encode())
)" + kLogsInput;

const QJsonObject kPermission{
    {"tool_name", "Bash"},
    {"question", "Allow Bash: ls -la?"},
    {"options", QJsonArray{QJsonObject{{"label", "Yes"}, {"action", "approve"}},
                           QJsonObject{{"label", "No"}, {"action", "dismiss"}}}}};

class HookStateRoadTest : public CoreTest {
protected:
    void SetUp() override {
        UserDefaults defaults;
        defaults.setString("relayWSURL", relay.url().toString());
        CoreTest::SetUp();
        folder = home.file("work");
        QDir().mkpath(folder);
        folder = QDir(folder).canonicalPath();
        QDir().mkpath(AppPaths::vantleEventsDirectory());
    }

    // The fake agent under the real ptw, as discovery reports it.
    ProcessInfo startAgent() {
        log = folder + "/received.log";
        return startUnderPtw(terminal, folder, "claude", kFakeClaude.constData(),
                             {log.toStdString()}, "Esc to cancel", "agent:claudeCode:" + folder);
    }

    // An event file as the hook script writes it, `secondsAgo` before now.
    void drop(const QString& type, QJsonObject extra = {}, double secondsAgo = 0) {
        if (!extra.contains("claude_session_id"))
            extra.insert("claude_session_id", "5d0c7e9a-1b2c-4d3e-8f4a-5b6c7d8e9f0a");
        ASSERT_FALSE(test::writeHookEvent(AppPaths::vantleEventsDirectory(), type, folder,
                                          clock.now().toMSecsSinceEpoch() / 1000.0 - secondsAgo,
                                          extra)
                         .isEmpty());
    }

    // Moves the manual clock in small steps until `done` holds.
    bool driveUntil(const std::function<bool()>& done, int steps = 800) {
        for (int i = 0; i < steps; ++i) {
            if (waitUntil(done, 20ms))
                return true;
            clock.advance(Duration(50));
        }
        return done();
    }

    // The next "agent_state" the phone reads that `wanted` accepts, the clock
    // driven meanwhile.
    std::optional<QJsonObject> nextState(
        TestPhone& phone, const std::function<bool(const QJsonObject&)>& wanted =
                              [](const QJsonObject&) { return true; }) {
        std::optional<QJsonObject> state;
        driveUntil([&] {
            while (auto message = phone.next(0ms))
                if (message->type == "agent_state" && wanted(message->payload)) {
                    state = message->payload;
                    return true;
                }
            return false;
        });
        return state;
    }
    // The next state the hook pass sends: it names the agent's conversation,
    // which the screen pass's states, following screens and transcripts, never do.
    std::optional<QJsonObject> nextHookState(TestPhone& phone) {
        return nextState(
            phone, [](const QJsonObject& state) { return state.contains("claudeSessionID"); });
    }
    // The same, read within `wait` of real time without moving the clock.
    static std::optional<PhoneMessage> nextHookStateWithin(TestPhone& phone,
                                                           std::chrono::milliseconds wait) {
        while (auto message = phone.next(wait))
            if (message->type == "agent_state" && message->payload.contains("claudeSessionID"))
                return message;
        return std::nullopt;
    }

    // How long after `event` the core sent `message`, on the core's clock: its
    // envelope's stamp, not when this phone came to read it.
    static qint64 sentAfter(const QDateTime& event, const PhoneMessage& message) {
        return qRound64(message.envelope.value("ts").toDouble() * 1000) - event.toMSecsSinceEpoch();
    }

    // A read of a pane the core started is under way: the clock waits for it,
    // as the time a loaded machine takes to run tmux is not the core's.
    static bool paneReadRunning() {
        const QDir tasks(QStringLiteral("/proc/self/task"));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile children(tasks.filePath(task + "/children"));
            if (!children.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& pid : children.readAll().split(' ')) {
                QFile command("/proc/" + QString::fromLatin1(pid.trimmed()) + "/cmdline");
                if (!pid.trimmed().isEmpty() && command.open(QIODevice::ReadOnly) &&
                    command.readAll().contains("capture-pane"))
                    return true;
            }
        }
        return false;
    }

    // The phone picks `action` on the session's prompt.
    static void answer(TestPhone& phone, const AgentSession& session, const QString& action) {
        phone.send("prompt_answer",
                   {{"sessionID", session.id().toString(QUuid::WithoutBraces).toUpper()},
                    {"action", action}});
    }

    QByteArray logged() const {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TestRelay relay;
    PtyHarness terminal;
    QString folder;
    QString log;
};

TEST_F(HookStateRoadTest, PermissionReachesThePhoneAndItsAnswerTypesIntoTheAgent) {
    AgentSession* session = addSession(startAgent());
    ASSERT_TRUE(session && session->host() && session->host()->kind() == TerminalHost::Case::ptw);
    auto phone = pairedPhone();

    drop("permission", kPermission);
    const auto prompt = nextHookState(*phone);
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->value("sessionID").toString(),
              session->id().toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(prompt->value("state").toString(), "waitingForInput");
    EXPECT_EQ(prompt->value("question").toString(), "Do you want to proceed?");
    EXPECT_EQ(prompt->value("options").toArray(),
              (QJsonArray{QJsonObject{{"label", "Yes"}, {"action", "1"}},
                          QJsonObject{{"label", "No"}, {"action", "2"}}}));
    EXPECT_EQ(session->state(), SessionState::waitingForInput);

    // The first option is highlighted: Enter picks it.
    answer(*phone, *session, "1");
    ASSERT_TRUE(driveUntil([&] { return logged().contains("\r"); })) << logged().toStdString();
    // The screen pass may still report the menu drawn until the agent redraws.
    const auto answered = nextState(*phone, [](const QJsonObject& state) {
        return state.value("state").toString() != "waitingForInput";
    });
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->value("state").toString(), "running");
}

TEST_F(HookStateRoadTest, WithNoPhoneThePromptGoesOutSealedInAPush) {
    ASSERT_TRUE(
        waitUntil([&] { return relay.macConnected() && inside().relayConnection().hasSocket(); }));
    inside().pushToken.set("device-token");
    AgentSession* session = addSession(startAgent());

    StdoutCapture output;
    drop("running", {}, 1); // offered for a push, but not one that is sent
    drop("permission", kPermission);
    ASSERT_TRUE(driveUntil([&] { return relay.pushes.size() == 1; }));
    const QJsonObject push = relay.pushes.first();
    EXPECT_EQ(push.value("title").toString(), "Claude Code needs your input");
    EXPECT_EQ(push.value("sessionID").toString(),
              session->id().toString(QUuid::WithoutBraces).toUpper());
    const auto key = runTask(IdentityStore::pushKey(*secrets));
    ASSERT_TRUE(key && *key);
    const auto opened = phone_crypto::open(
        **key, QByteArray::fromBase64(push.value("encPrompt").toString().toLatin1()));
    ASSERT_TRUE(opened);
    const QJsonObject sealed = QJsonDocument::fromJson(*opened).object();
    EXPECT_EQ(sealed.value("question").toString(), "Do you want to proceed?");
    EXPECT_EQ(sealed.value("options").toArray().size(), 2);

    // The same prompt again is not pushed again.
    drop("permission", kPermission);
    driveUntil([] { return false; }, 40);
    EXPECT_EQ(relay.pushes.size(), 1);
    // Every offer is logged, the one that sent nothing too; the prompt not
    // offered again is not.
    const QByteArray logged = output.text();
    EXPECT_EQ(logged.count("[push] state=running "), 1) << logged.toStdString();
    EXPECT_EQ(logged.count("[push] state=waitingForInput "), 1) << logged.toStdString();
}

TEST_F(HookStateRoadTest, AnEventFileStartsItsPassWithoutWaitingForTheTick) {
    auto phone = pairedPhone();
    addSession(agentReport(0, "agent:fresh", folder));
    drop("running");
    // The clock stands still: only the file's arrival can start the pass.
    EXPECT_TRUE(waitUntil([&] {
        while (auto message = phone->next(0ms))
            if (message->type == "agent_state" && message->payload.contains("claudeSessionID"))
                return true;
        return false;
    }));
}

TEST_F(HookStateRoadTest, UnderTmuxABarDrawnAfterItsEventReachesThePhoneAndIsAnsweredByPosition) {
    const QString agent = folder + "/claude";
    QFile script(agent);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(kBarAgent);
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    log = folder + "/received.log";
    TmuxServer tmux("agent", agent + " " + log);
    const QString pane = tmux.format("agent", "#{pane_id}");
    ASSERT_TRUE(waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", pane}) == "Read 3 files";
    }));
    // The user's own settings: hooks on clients coming and going, focus
    // events, and a log of the pane's output.
    const QString hooks = home.file("hooks.log");
    const QString userLog = home.file("pane.log");
    tmux.run({"set-hook", "-g", "client-attached", "run-shell 'echo attached >> " + hooks + "'"});
    tmux.run({"set-hook", "-g", "client-detached", "run-shell 'echo detached >> " + hooks + "'"});
    tmux.run({"set-option", "-g", "focus-events", "on"});
    tmux.run({"pipe-pane", "-t", pane, "cat >> " + userLog});
    ProcessInfo info =
        agentReport(tmux.format(pane, "#{pane_pid}").toInt(), "agent:claudeCode:" + folder, folder);
    info.tty = tmux.format(pane, "#{pane_tty}");
    scripts.tmux->paneIds.insert(info.tty, pane);
    AgentSession* session = addSession(info);
    ASSERT_TRUE(session && session->host());
    ASSERT_EQ(session->host()->kind(), TerminalHost::Case::tmuxPane);
    auto phone = pairedPhone();
    TerminalScreenReader& reader = inside().screenReader();
    const QString id = session->id().toString(QUuid::WithoutBraces).toUpper();
    phone->send("history_request", {{"sessionID", id}, {"maxLines", 100}});
    const auto history = phone->waitFor("output_chunk");
    ASSERT_TRUE(history);
    EXPECT_EQ(QByteArray::fromBase64(history->payload.value("data").toString().toLatin1()),
              "Read 3 files\n");

    // The screen is read afresh as the event comes; the bar comes 0.4 s later.
    clock.advance(Duration(2100));
    const auto before = runTask(reader.readScreen(*session));
    ASSERT_TRUE(before && *before) << "the pane could not be read";
    ASSERT_EQ(**before, QStringList{"Read 3 files"});
    const QDateTime event = clock.now();
    drop("permission", kPermission);
    std::optional<QJsonObject> prompt;
    qint64 sentAt = 0;
    QByteArray live; // the pane's output as the phone gets it
    const auto take = [&](const auto& message) {
        if (message.type == "output_chunk")
            live += QByteArray::fromBase64(message.payload.value("data").toString().toLatin1());
        else if (message.type == "agent_state" && message.payload.contains("claudeSessionID")) {
            prompt = message.payload;
            sentAt = sentAfter(event, message);
        }
    };
    bool drawn = false;
    for (int step = 0; step < 60 && !prompt; ++step) {
        if (!drawn && event.msecsTo(clock.now()) >= 400) {
            tmux.run({"send-keys", "-t", pane, "D"});
            // The agent has written the bar: its write count tells the reader.
            ASSERT_TRUE(waitUntil([&] {
                return tmux.run({"capture-pane", "-p", "-t", pane}).contains("Reject");
            }));
            drawn = true;
        }
        // A read of the pane is a tmux process of its own: on a loaded machine
        // it may take a while, and the clock must not run past it meanwhile.
        while (!prompt)
            if (auto message = phone->next(100ms))
                take(*message);
            else
                break;
        if (!prompt) {
            ASSERT_TRUE(waitUntil([] { return !paneReadRunning(); }));
            clock.advance(Duration(50));
        }
    }
    ASSERT_TRUE(prompt);
    // Sent after the bar was drawn, within a second of the event.
    EXPECT_GE(sentAt, 400);
    EXPECT_LE(sentAt, 1000);
    EXPECT_EQ(prompt->value("question").toString(), "Edit file src/main.rs?");
    EXPECT_EQ(prompt->value("options").toArray(),
              (QJsonArray{QJsonObject{{"label", "Allow once"}, {"action", "1"}},
                          QJsonObject{{"label", "Allow always"}, {"action", "2"}},
                          QJsonObject{{"label", "Reject"}, {"action", "3"}}}));

    // Nothing on the bar is highlighted: the option's number is typed, and a
    // line feed after it.
    answer(*phone, *session, "2");
    ASSERT_TRUE(driveUntil([&] { return logged().contains("\n"); })) << logged().toStdString();
    EXPECT_EQ(logged(), "2\n");

    // The bar reached the phone live, read off the pane the user pipes.
    driveUntil([&] {
        while (auto message = phone->next(0ms))
            take(*message);
        return live.contains("Allow once");
    });
    EXPECT_TRUE(live.contains("Edit file src/main.rs?\n")) << live.toStdString();
    EXPECT_EQ(live.count("Allow once"), 1) << live.toStdString();
    // The user's tmux saw nothing of us, and their log has every line.
    EXPECT_EQ(tmux.format(pane, "#{session_attached}"), "0");
    EXPECT_EQ(tmux.run({"list-clients"}), "");
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "1");
    core.reset();
    DetachedTasks::drain(std::chrono::seconds(10));
    EXPECT_EQ(tmux.format(pane, "#{pane_pipe}"), "1") << "the user's pipe outlives the agent";
    EXPECT_FALSE(QFile::exists(hooks)) << QFile(hooks).fileName().toStdString();
    QFile pipeLog(userLog);
    ASSERT_TRUE(pipeLog.open(QIODevice::ReadOnly));
    const QByteArray piped = pipeLog.readAll();
    for (const char* line :
         {"Edit file src/main.rs?", "Allow once   Allow always   Reject", "esc to cancel"})
        EXPECT_TRUE(piped.contains(line)) << line << "\n" << piped.toStdString();
}

TEST_F(HookStateRoadTest, UnderPtwADialogDrawnInPlaceAfterItsEventReachesThePhoneWithinASecond) {
    log = folder + "/received.log";
    AgentSession* session = addSession(
        startUnderPtw(terminal, folder, "claude", kInPlaceAgent.constData(), {log.toStdString()},
                      "? for shortcuts", "agent:claudeCode:" + folder));
    ASSERT_TRUE(session && session->host() && session->host()->kind() == TerminalHost::Case::ptw);
    auto phone = pairedPhone();
    // The core's own copy of the terminal, which the prompt is read off.
    const auto screen = [&] {
        PTYSession* pty = inside().terminalManager().session(session->id());
        return pty ? ScreenCapture::visibleLines(pty->screen()).value_or(QStringList())
                   : QStringList();
    };
    ASSERT_TRUE(driveUntil([&] { return screen().contains("? for shortcuts"); }));

    const QDateTime event = clock.now();
    drop("permission", kPermission);
    // Taken up before the clock moves: a loaded machine's delay is not the core's.
    ASSERT_TRUE(waitUntil(
        [] { return QDir(AppPaths::vantleEventsDirectory()).entryList({"*.json"}).isEmpty(); }));
    std::optional<PhoneMessage> prompt;
    bool drawn = false;
    for (int step = 0; step < 60 && !prompt; ++step) {
        if (!drawn && event.msecsTo(clock.now()) >= 400) {
            ASSERT_TRUE(terminal.write("D"));
            // The clock must not run past the menu on its way to the core.
            ASSERT_TRUE(waitUntil([&] { return screen().contains("Esc to cancel"); }))
                << screen().join('\n').toStdString();
            drawn = true;
        }
        prompt = nextHookStateWithin(*phone, 100ms);
        if (!prompt)
            clock.advance(Duration(50));
    }
    ASSERT_TRUE(prompt);
    EXPECT_TRUE(drawn) << "the prompt came before the menu was drawn";
    EXPECT_GE(sentAfter(event, *prompt), 400);
    EXPECT_LE(sentAfter(event, *prompt), 1000);
    // Drawn over the box, not below it.
    EXPECT_EQ(screen(),
              (QStringList{"\u25cf Read 3 files", "Bash command", "ls -la",
                           "Do you want to proceed?", "\u276f 1. Yes", "2. No", "Esc to cancel"}));
    EXPECT_EQ(prompt->payload.value("question").toString(), "Do you want to proceed?");
    EXPECT_EQ(prompt->payload.value("options").toArray(),
              (QJsonArray{QJsonObject{{"label", "Yes"}, {"action", "1"}},
                          QJsonObject{{"label", "No"}, {"action", "2"}}}));

    // The first option is highlighted: the second is one step down.
    answer(*phone, *session, "2");
    ASSERT_TRUE(driveUntil([&] { return logged().contains("\r"); })) << logged().toStdString();
    EXPECT_EQ(logged(), "\x1b[B\r");
}

TEST_F(HookStateRoadTest, EventsBeforeDiscoveryInTimeOrderAndErrors) {
    auto phone = pairedPhone();
    // The agent's first events come before any scan found it: both are
    // taken in and held before it is reported.
    drop("completed", {}, 1);
    drop("running", {}, 2);
    ASSERT_TRUE(driveUntil([] { return QDir(AppPaths::vantleEventsDirectory()).isEmpty(); }));
    scripts.agents->answer.reports.append(agentReport(0, "agent:fresh", folder));

    const auto text = [](const std::optional<QJsonObject>& state) {
        return state ? QJsonDocument(*state).toJson(QJsonDocument::Compact).toStdString()
                     : std::string("none");
    };
    const auto first = nextHookState(*phone);
    const auto second = nextHookState(*phone);
    ASSERT_TRUE(first && second) << text(first) << " " << text(second);
    EXPECT_EQ(first->value("state").toString(), "running") << text(first);
    EXPECT_EQ(second->value("state").toString(), "idle") << text(second);
    EXPECT_TRUE(second->contains("completedAt"));

    drop("error", {{"error_reason", "Usage limit reached"},
                   {"error_recoverable", true},
                   {"error_retry_seconds", 600}});
    const auto paused = nextHookState(*phone);
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->value("state").toString(), "paused") << text(paused);
    EXPECT_EQ(paused->value("errorDetails").toObject().value("estimatedRetryTime").toInt(), 600);
    drop("error", {{"error_reason", "Session stopped unexpectedly"}});
    const auto failed = nextHookState(*phone);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value("state").toString(), "failed") << text(failed);
    EXPECT_TRUE(inside().sessionRegistry().sessionWithStableKey("agent:fresh")->endedAbnormally());
}

// A Claude Code at work until it reads "S", then at its prompt; it ends on "Q".
const QByteArray kTurnAgent = R"(#!/usr/bin/python3
import os, sys, tty
tty.setraw(0)
os.write(1, "\u273b Thinking\u2026 (5s \u00b7 esc to interrupt)\r\n".encode())
while os.read(0, 1) != b"S":
    pass
os.write(1, "\x1b[2J\x1b[H\u25cf Done\r\n> \r\n  ? for shortcuts".encode())
while os.read(0, 1) != b"Q":
    pass
)";

// The real watcher, whose polls can be held back as on a loaded machine,
// where the hook pass runs seconds behind the agents.
class HeldHookEvents final : public HookEventSource {
public:
    QList<HookEvent> poll() override { return watcher_.poll(); }
    QCoro::Task<QList<HookEvent>> pollAsync() override {
        while (held_)
            co_await released_;
        auto polling = watcher_.pollAsync();
        co_return co_await polling;
    }
    void setOnArrival(std::function<void()> onArrival) override {
        watcher_.setOnArrival(std::move(onArrival));
    }
    void hold() { held_ = true; }
    void release() {
        held_ = false;
        released_.wakeAll();
    }
    bool pollWaiting() const { return !released_.empty(); }

private:
    HookEventWatcher watcher_;
    bool held_ = false;
    WaitList released_;
};

class EndOfRunTest : public HookStateRoadTest {
protected:
    void adjust(AgentCore::Options& options) override { options.hookEvents = events; }
    void TearDown() override {
        events->release();
        HookStateRoadTest::TearDown();
    }

    ProcessInfo startTurnAgent() {
        return startUnderPtw(terminal, folder, "claude", kTurnAgent.constData(), {},
                             "esc to interrupt", "agent:claudeCode:" + folder);
    }

    // The agent's transcript grows by one line, stamped with the test's clock.
    void writeTranscript(const QString& text) {
        QString project = folder;
        project.replace('/', '-').replace('.', '-');
        const QString dir = home.file(".claude/projects/" + project);
        QDir().mkpath(dir);
        const QString path = dir + "/5d0c7e9a-1b2c-4d3e-8f4a-5b6c7d8e9f0a.jsonl";
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::Append));
        const QJsonObject line{
            {"type", "assistant"},
            {"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {"cwd", folder},
            {"sessionId", "5d0c7e9a-1b2c-4d3e-8f4a-5b6c7d8e9f0a"},
            {"message",
             QJsonObject{{"role", "assistant"},
                         {"content", QJsonArray{QJsonObject{{"type", "text"}, {"text", text}}}}}}};
        file.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + "\n");
        ASSERT_TRUE(file.setFileTime(clock.now(), QFileDevice::FileModificationTime));
    }

    // Moves the clock by `span` in steps, keeping every "agent_state" the phone reads.
    void driveFor(TestPhone& phone, Duration span) {
        const QDateTime until = clock.now().addMSecs(span.count());
        while (clock.now() < until) {
            collect(phone);
            clock.advance(Duration(50));
        }
        collect(phone);
    }
    bool driveUntilSeen(TestPhone& phone, const std::function<bool()>& done, int steps = 800) {
        for (int i = 0; i < steps; ++i) {
            collect(phone);
            if (done())
                return true;
            clock.advance(Duration(50));
        }
        return done();
    }
    // The turn begins: the transcript written, "running" dropped, and the
    // session seen running.
    bool beginTurn(TestPhone& phone, AgentSession* session) {
        writeTranscript("reading the code");
        drop("running");
        return driveUntilSeen(phone, [&] { return session->state() == SessionState::running; });
    }
    // Steps until the session ended, or was removed after its end: a slow run
    // may not see the step between. `abnormal` is the last seen of it.
    struct Ending {
        bool ended = false;
        bool removed = false;
        bool abnormal = false;
    };
    Ending driveUntilEnded(TestPhone& phone, AgentSession* session) {
        const QPointer<AgentSession> tracked(session);
        Ending ending;
        ending.ended = driveUntilSeen(phone, [&] {
            if (!tracked)
                return true;
            ending.abnormal = tracked->endedAbnormally();
            return tracked->state() == SessionState::exited;
        });
        ending.removed = !tracked;
        return ending;
    }
    void collect(TestPhone& phone) {
        waitUntil([] { return false; }, 10ms);
        while (auto message = phone.next(0ms))
            if (message->type == "agent_state")
                states.append(message->payload);
    }
    bool gone(qint32 pid) const {
        const auto record = ProcessTable::current().record(pid);
        return !record || record->ended;
    }
    std::string seen() const {
        std::string text;
        for (const QJsonObject& state : states)
            text += state.value("state").toString().toStdString() +
                    (state.contains("claudeSessionID") ? "(hook) " : " ");
        return text;
    }

    std::shared_ptr<HeldHookEvents> events = std::make_shared<HeldHookEvents>();
    QList<QJsonObject> states;

    // The agent starts a turn, works, stops with its final answer written and
    // quits 2 s later; the hook pass reads the events `hookBehind` late.
    void stopThenQuit(Duration hookBehind) {
        StdoutCapture output;
        const ProcessInfo info = startTurnAgent();
        AgentSession* session = addSession(info);
        ASSERT_TRUE(session);
        auto phone = pairedPhone();

        ASSERT_TRUE(beginTurn(*phone, session));
        for (int i = 0; i < 3; ++i) {
            driveFor(*phone, Duration(1000));
            writeTranscript("working " + QString::number(i));
        }
        ASSERT_EQ(session->state(), SessionState::running) << seen();

        if (hookBehind.count() > 0) {
            events->hold();
            ASSERT_TRUE(driveUntilSeen(*phone, [&] { return events->pollWaiting(); }));
        }
        // The Stop: the final answer written with it, the prompt drawn.
        writeTranscript("all done");
        drop("completed");
        ASSERT_TRUE(terminal.write("S"));
        const qsizetype stopAt = states.size();
        driveFor(*phone, Duration(2000));
        ASSERT_TRUE(terminal.write("Q"));
        ASSERT_TRUE(waitUntil([&] { return gone(info.pid); }));
        stopReporting(session);
        if (hookBehind.count() > 0) {
            driveFor(*phone, hookBehind - Duration(2000));
            events->release();
        }
        const Ending ending = driveUntilEnded(*phone, session);
        ASSERT_TRUE(ending.ended) << seen();
        EXPECT_FALSE(ending.abnormal) << seen();
        driveFor(*phone, Duration(3000)); // its removal goes out too

        // Idle from the Stop on, and never running again.
        bool idle = false;
        for (qsizetype i = stopAt; i < states.size(); ++i) {
            const QString state = states[i].value("state").toString();
            idle = idle || state == "idle";
            EXPECT_FALSE(idle && state == "running") << seen();
        }
        EXPECT_TRUE(idle) << seen();
        const QByteArray logged = output.text();
        EXPECT_FALSE(logged.contains("[push] state=ended")) << logged.toStdString();
    }
};

TEST_F(EndOfRunTest, AnAgentThatStopsAndQuitsEndsIdleWithNoRunningAfterTheStop) {
    stopThenQuit(Duration(0));
}

TEST_F(EndOfRunTest, ItsStopReadEightSecondsLateStillEndsItIdle) {
    stopThenQuit(Duration(8000));
}

TEST_F(EndOfRunTest, AnAgentKilledDuringItsTurnStillEndsMidRun) {
    StdoutCapture output;
    const ProcessInfo info = startTurnAgent();
    AgentSession* session = addSession(info);
    ASSERT_TRUE(session);
    auto phone = pairedPhone();
    ASSERT_TRUE(beginTurn(*phone, session));
    driveFor(*phone, Duration(1000));
    writeTranscript("still working");

    ASSERT_EQ(::kill(info.pid, SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return gone(info.pid); }));
    stopReporting(session);
    const Ending ending = driveUntilEnded(*phone, session);
    ASSERT_TRUE(ending.ended) << seen();
    EXPECT_TRUE(ending.abnormal || ending.removed);
    const QByteArray logged = output.text();
    EXPECT_TRUE(logged.contains("[push] state=ended")) << logged.toStdString();
}

} // namespace
