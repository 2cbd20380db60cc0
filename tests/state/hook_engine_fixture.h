#pragma once

#include "discovery/session_registry.h"
#include "discovery/vantle_sync.h"
#include "appinfo/app_paths.h"
#include "runtime/clock.h"
#include "services/hook_event_watcher.h"
#include "state/agent_state_engine.h"
#include "state/agent_state_sink.h"
#include "state/state_engine_host.h"
#include "support/coro_test.h"
#include "support/fake_ptw.h"
#include "support/scripted_sources.h"
#include "support/temp_home.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

#include "support/hook_event_file.h"
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace vantle::test {

// The core as the engine sees it: what it would send, and transcripts a test
// names. Stands in for the core only.
class RecordingHost final : public StateEngineHost, public AgentStateSink {
public:
    struct Push {
        QUuid session;
        QString state;
        std::optional<PushPromptPayload> prompt;
    };

    void broadcastAgentState(const WireAgentState& state) override { broadcasts.push_back(state); }
    void sendStatePush(const AgentSession& session, const QString& state,
                       std::optional<PushPromptPayload> prompt) override {
        pushes.push_back({session.id(), state, std::move(prompt)});
    }
    QCoro::Task<std::optional<QString>> transcriptPath(std::shared_ptr<AgentSession> session,
                                                       QString) override {
        if (onNextTranscriptPath) {
            auto hook = std::exchange(onNextTranscriptPath, nullptr);
            auto extra = hook();
            co_await extra;
        }
        const auto found = transcripts.constFind(session->id());
        co_return found == transcripts.cend() ? std::nullopt : std::optional(*found);
    }
    void pruneInputChains(const QSet<QUuid>&) override {}

    std::vector<WireAgentState> broadcasts;
    std::vector<Push> pushes;
    QHash<QUuid, QString> transcripts;
    // Runs once, while the next transcript path is looked up (where an
    // event's apply waits).
    std::function<QCoro::Task<void>()> onNextTranscriptPath;
};

// A real registry fed by scripted sources, a real terminal manager and screen
// reader, the real event watcher on a folder of the temporary home, and the
// manual clock.
class HookEngineTest : public TempHomeTest {
protected:
    HookEngineTest()
        : scoped(clock), registry(scripts.sources()), events(home.file(".vantle/events")),
          watcher(events, &clock) {
        QDir().mkpath(events);
        registry.onSessionRemoved = [this](const SessionRegistry::SessionPtr& session) {
            terminals.removeSession(session->id());
            states.erase(session->id());
        };
        StateEngineParts parts;
        parts.owner = &owner;
        parts.registry = &registry;
        parts.terminals = &terminals;
        parts.screenReader = &reader;
        parts.outputForwarder = [](OutputChunk) {};
        parts.hookEvents = &watcher;
        parts.states = &states;
        parts.host = &host;
        parts.phones = &host;
        parts.vantleSync = &sync;
        engine = std::make_shared<AgentStateEngine>(std::move(parts));
    }

    // The sessions the agents source reports from now on; the ones it no
    // longer reports are gone (a vanished session is removed a pass later).
    void report(const QList<ProcessInfo>& reports) {
        scripts.agents->answer.reports = reports;
        ASSERT_TRUE(runTask(registry.refresh()));
        ASSERT_TRUE(runTask(registry.refresh()));
    }
    std::shared_ptr<AgentSession> byKey(const QString& key) const {
        return registry.sessionWithStableKey(key);
    }

    // An event file as the hook script writes it, `secondsAgo` before now.
    QString drop(const QString& type, const QString& cwd, QJsonObject extra = {},
                 double secondsAgo = 0) {
        const QString id = test::writeHookEvent(
            events, type, cwd, clock.now().toMSecsSinceEpoch() / 1000.0 - secondsAgo, extra);
        EXPECT_FALSE(id.isEmpty());
        return id;
    }

    // Runs the task to its end with the manual clock moved on whenever it
    // waits; `meanwhile` runs between the steps. Absent when it did not end.
    template <typename T>
    std::optional<T> drive(QCoro::Task<T> task, Duration step = Duration(50),
                           const std::function<void()>& meanwhile = {}) {
        std::optional<T> result;
        auto chained = task.then([&](T value) { result = std::move(value); });
        driveUntilDone([&] { return result.has_value(); }, step, meanwhile);
        return result;
    }
    bool drive(QCoro::Task<void> task, Duration step = Duration(50),
               const std::function<void()>& meanwhile = {}) {
        bool done = false;
        auto chained = task.then([&] { done = true; });
        driveUntilDone([&] { return done; }, step, meanwhile);
        return done;
    }
    // One hook pass.
    void pass(Duration step = Duration(50), const std::function<void()>& meanwhile = {}) {
        ASSERT_TRUE(drive(engine->processHookEvents(), step, meanwhile))
            << "the pass did not finish";
    }

    // A ptw stand-in announced by a manifest, as the wrapper announces itself,
    // so that discovery hosts the session on it.
    std::unique_ptr<FakePtw> makePtw(const QString& id) {
        const QString dir = AppPaths::vantleSessionsDirectory();
        QDir().mkpath(dir);
        const QString socket = dir + "/" + id + ".sock";
        auto ptw = std::make_unique<FakePtw>(socket.toStdString());
        QFile manifest(dir + "/" + id + ".json");
        EXPECT_TRUE(manifest.open(QIODevice::WriteOnly));
        manifest.write(
            QJsonDocument(QJsonObject{{"id", id},
                                      {"pty_tty", QString::fromStdString(ptw->ttyPath())},
                                      {"cwd", "/"},
                                      {"command", "claude"},
                                      {"agent_kind", "claude"},
                                      {"socket_path", socket},
                                      {"pid", qint64(::getpid())},
                                      {"ts", 1}})
                .toJson());
        return ptw;
    }
    // A Claude Code session in `cwd` on that wrapper's terminal.
    ProcessInfo wrapped(FakePtw& ptw, const QString& key, const QString& cwd) {
        ProcessInfo info = agentReport(::getpid(), key, cwd);
        info.tty = QString::fromStdString(ptw.ttyPath());
        return info;
    }
    // Puts `text` on the session's headless screen and waits until it shows.
    void show(FakePtw& ptw, const std::shared_ptr<AgentSession>& target, const std::string& text,
              const QString& expected) {
        ASSERT_TRUE(runTask(engine->capture().ensurePTYSession(target)));
        ptw.print(text);
        ASSERT_TRUE(driveUntil([&] { return screenShows(target, expected); }))
            << (terminals.session(target->id())
                    ? terminals.session(target->id())->screen().rowTexts().join('|').toStdString()
                    : std::string("no pty session"));
    }
    bool screenShows(const std::shared_ptr<AgentSession>& target, const QString& text) const {
        PTYSession* pty = terminals.session(target->id());
        return pty && pty->screen().rowTexts().join('\n').contains(text);
    }
    // Moves the manual clock in small steps (the mirror settles its replay on
    // it) until `done` holds.
    bool driveUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (waitUntil(done, std::chrono::milliseconds(20)))
                return true;
            clock.advance(Duration(50));
        }
        return done();
    }

    const SessionEngineState* state(const std::shared_ptr<AgentSession>& target) const {
        return states.find(target->id());
    }

    void driveUntilDone(const std::function<bool()>& done, Duration step,
                        const std::function<void()>& meanwhile) {
        QElapsedTimer elapsed;
        elapsed.start();
        while (!done() && elapsed.elapsed() < kWaitLimit.count()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (done())
                break;
            if (meanwhile)
                meanwhile();
            if (clock.pendingSleepers() > 0)
                clock.advance(step);
            else
                QThread::usleep(500); // work on other threads
        }
        EXPECT_TRUE(done()) << "did not finish";
    }

    ManualClock clock;
    ScopedClock scoped;
    ScriptedSources scripts;
    SessionRegistry registry;
    TerminalManager terminals;
    TerminalScreenReader reader;
    QString events;
    HookEventWatcher watcher;
    SessionEngineStates states;
    RecordingHost host;
    VantleSync sync;
    QObject owner;
    std::shared_ptr<AgentStateEngine> engine;
};

} // namespace vantle::test
