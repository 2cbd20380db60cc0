// One hook-event pass over a burst: 20 agent sessions, 50 event files in the
// folder at once. Reports the pass's wall time and how much of it the main
// thread spent working (file reads run on the thread pool).
#include "discovery/session_registry.h"
#include "discovery/vantle_sync.h"
#include "runtime/clock.h"
#include "services/hook_event_watcher.h"
#include "state/agent_state_engine.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

#include "support/bench_support.h"
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

using namespace vantle;

namespace {

class FixedAgents final : public DiscoverySource {
public:
    explicit FixedAgents(QList<ProcessInfo> reports) : reports_(std::move(reports)) {}
    QCoro::Task<SourceScan> scan() override { co_return SourceScan{reports_, false}; }

private:
    QList<ProcessInfo> reports_;
};

class CountingHost final : public StateEngineHost, public AgentStateSink {
public:
    void broadcastAgentState(const WireAgentState&) override { ++broadcasts; }
    void sendStatePush(const AgentSession&, const QString&,
                       std::optional<PushPromptPayload>) override {
        ++pushes;
    }
    QCoro::Task<std::optional<QString>> transcriptPath(std::shared_ptr<AgentSession>,
                                                       QString) override {
        co_return std::nullopt;
    }
    void pruneInputChains(const QSet<QUuid>&) override {}
    qint64 broadcasts = 0;
    qint64 pushes = 0;
};

double threadSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

void BM_HookPassBurst(benchmark::State& state) {
    constexpr int kSessions = 20;
    constexpr int kEvents = 50;
    QTemporaryDir home;
    const QString events = home.filePath("events");
    QDir().mkpath(events);

    QList<ProcessInfo> reports;
    for (int i = 0; i < kSessions; ++i) {
        const QString cwd = home.filePath(QStringLiteral("p%1").arg(i));
        QDir().mkpath(cwd);
        ProcessInfo info;
        info.pid = 0;
        info.name = "claude";
        info.cwd = cwd;
        info.kind = ProcessKind::claudeCode(cwd);
        info.stableKey = QStringLiteral("s%1").arg(i);
        info.tty = QStringLiteral("pts/%1").arg(900 + i);
        info.host = TerminalHost::ttyOnly(info.tty);
        reports.append(info);
    }
    DiscoverySources sources;
    sources.cmux = std::make_shared<EmptyCmuxSurfaceSource>();
    sources.tmux = std::make_shared<EmptyTmuxPaneSource>();
    sources.terminalTabs = std::make_shared<EmptySource>();
    sources.emulatorShells = std::make_shared<EmptySource>();
    sources.agents = std::make_shared<FixedAgents>(reports);
    SessionRegistry registry(sources);
    runToEnd(registry.refresh());
    // New sessions look up their git repository in the background: let that
    // finish before measuring.
    QEventLoop settle;
    QTimer::singleShot(3000, &settle, &QEventLoop::quit);
    settle.exec();

    TerminalManager terminals;
    TerminalScreenReader reader;
    HookEventWatcher watcher(events);
    SessionEngineStates states;
    CountingHost host;
    VantleSync sync;
    QObject owner;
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
    auto engine = std::make_shared<AgentStateEngine>(std::move(parts));

    // Every kind of event the hook script writes; "permission" without a
    // readable screen raises its prompt at once.
    const char* types[] = {"running", "compacting", "permission", "completed", "idle"};
    int serial = 0;
    double mainSeconds = 0;
    double wallSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        for (int i = 0; i < kEvents; ++i) {
            const QString id = QStringLiteral("e%1").arg(serial++);
            const int session = i % kSessions;
            QFile file(QDir(events).filePath(id + ".json"));
            file.open(QIODevice::WriteOnly);
            file.write(QStringLiteral("{\"event_id\":\"%1\",\"claude_session_id\":\"\",\"cwd\":"
                                      "\"%2\",\"tty\":\"%3\",\"event_type\":\"%4\",\"question\":"
                                      "\"Allow Bash: ls?\",\"options\":[],\"tool_name\":\"Bash\","
                                      "\"ts\":%5}")
                           .arg(id, reports[session].cwd, i % 2 ? reports[session].tty : QString(),
                                QLatin1String(types[i % 5]))
                           .arg(now + i / 1000.0, 0, 'f', 3)
                           .toUtf8());
        }
        state.ResumeTiming();
        const double mainBefore = threadSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        runToEnd(engine->processHookEvents());
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        mainSeconds += threadSeconds() - mainBefore;
    }
    state.counters["ms_per_pass"] =
        benchmark::Counter(wallSeconds * 1000 / double(state.iterations()));
    state.counters["main_ms_per_pass"] =
        benchmark::Counter(mainSeconds * 1000 / double(state.iterations()));
    state.counters["main_share"] =
        benchmark::Counter(wallSeconds > 0 ? mainSeconds / wallSeconds : 0);
    state.counters["broadcasts_per_pass"] =
        benchmark::Counter(double(host.broadcasts) / double(state.iterations()));
}
BENCHMARK(BM_HookPassBurst)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

// The folder work alone, for comparison: the same burst read off the main thread.
void BM_HookPollBurst(benchmark::State& state) {
    QTemporaryDir home;
    HookEventWatcher watcher(home.path());
    int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        for (int i = 0; i < 50; ++i) {
            const QString id = QStringLiteral("e%1").arg(serial++);
            QFile file(QDir(home.path()).filePath(id + ".json"));
            file.open(QIODevice::WriteOnly);
            file.write(QStringLiteral("{\"event_id\":\"%1\",\"cwd\":\"/p\",\"event_type\":"
                                      "\"running\",\"options\":[],\"ts\":%2}")
                           .arg(id)
                           .arg(now, 0, 'f', 3)
                           .toUtf8());
        }
        state.ResumeTiming();
        runToEnd(watcher.pollAsync());
    }
}
BENCHMARK(BM_HookPollBurst)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
