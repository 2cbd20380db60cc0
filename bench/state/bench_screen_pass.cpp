// One screen-and-transcript pass over 20 sessions: 10 under ptw, 5 in tmux
// panes, and 5 whose agents keep large transcripts (Claude Code, a Claude Code
// cmux surface, Codex, OpenCode, aider). Reports the pass's length and the main
// thread's busy time per pass, for transcripts of 1 MB and of 20 MB: the pass
// must not grow with the transcripts. The screens come from a stand-in host
// with no wait of their own.
#include "discovery/agent_kind_names.h"
#include "state/passes/screen_pass.h"
#include "state/transcript_probes/transcript_lookups.h"
#include "transcripts/engine_transcript_files.h"
#include "transcripts/local_other_transcripts.h"

#include "support/bench_support.h"
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QThreadPool>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <ctime>

namespace {

using namespace vantle;
using SessionPtr = ScreenPassHost::SessionPtr;

class BenchHost final : public ScreenPassHost {
public:
    QList<SessionPtr> list;
    SessionEngineStates states;
    QHash<QUuid, QStringList> reader;
    QHash<QUuid, QStringList> headless;
    int sent = 0;

    QList<SessionPtr> sessions() const override { return list; }
    QString agentKindName(const AgentSession& session) const override {
        return vantle::agentKindName(session);
    }
    SessionEngineStates& engineStates() override { return states; }
    void pruneSessionExtras(const QSet<QUuid>&) override {}
    void pruneScreenReader(const QSet<qint32>&) override {}
    QCoro::Task<std::optional<QStringList>> readScreen(SessionPtr session) override {
        const auto found = reader.constFind(session->id());
        co_return found == reader.cend() ? std::nullopt : std::optional(*found);
    }
    QCoro::Task<std::optional<QStringList>> readScreenLines(SessionPtr session) override {
        const auto found = headless.constFind(session->id());
        co_return found == headless.cend() ? std::nullopt : std::optional(*found);
    }
    QCoro::Task<void> ensurePTYSession(SessionPtr) override { co_return; }
    QCoro::Task<std::optional<QDateTime>> ptyLastOutputAt(QUuid) override {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QDateTime>> nativeLastEventAt(QUuid) override {
        co_return std::nullopt;
    }
    std::optional<VantleSyncRecord> vantleSyncRecord(const QString&, const QString&) override {
        return std::nullopt;
    }
    QCoro::Task<TranscriptLookup> transcriptLookup(SessionPtr session, QString kind) override {
        return vantle::transcriptLookup(std::move(session), std::move(kind), records);
    }
    VantleSync records;
    void broadcastAgentState(const WireAgentState&) override { ++sent; }
};

QStringList claudeScreen(int n, bool busy) {
    QStringList lines;
    for (int i = 0; i < 34; ++i)
        lines << QStringLiteral("  %1 | src/module_%2.cpp: updated the parser for case %3")
                     .arg(i)
                     .arg(n)
                     .arg(i * 7);
    lines << QStringLiteral("\u23fa Update(src/module.cpp)");
    if (busy)
        lines << QStringLiteral("\u273b Cogitating\u2026 (12s \u00b7 esc to interrupt)");
    lines << QStringLiteral("\u256d\u2500\u2500\u2500\u2500\u256e")
          << QStringLiteral("\u2502 > \u2502")
          << QStringLiteral("\u2570\u2500\u2500\u2500\u2500\u256f")
          << QStringLiteral("  \u23f5\u23f5 accept edits on (shift+tab to cycle)");
    return lines;
}

void writeLines(const QString& path, const QByteArray& line, qint64 bytes,
                const QByteArray& first = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(first);
    QByteArray chunk;
    while (chunk.size() < 1024 * 1024)
        chunk += line;
    for (qint64 written = first.size(); written < bytes; written += chunk.size())
        file.write(chunk);
}

void writeOpenCode(const QString& path, const QString& cwd, qint64 bytes) {
    QDir().mkpath(QFileInfo(path).path());
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE session (id TEXT PRIMARY KEY, directory TEXT NOT NULL, "
                 "time_updated INTEGER NOT NULL);"
                 "CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT NOT NULL, "
                 "time_created INTEGER NOT NULL, data TEXT NOT NULL);"
                 "CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT NOT NULL, "
                 "session_id TEXT NOT NULL, time_created INTEGER NOT NULL, data TEXT NOT NULL);"
                 "BEGIN;",
                 nullptr, nullptr, nullptr);
    const QByteArray session = "INSERT INTO session VALUES ('s', '" + cwd.toUtf8() + "', 1);";
    sqlite3_exec(db, session.constData(), nullptr, nullptr, nullptr);
    const QByteArray text(900, 't');
    for (qint64 m = 0, size = 0; size < bytes; ++m, size += 1000) {
        const QByteArray role = m % 2 ? "assistant" : "user";
        const QByteArray id = "m" + QByteArray::number(m);
        const QByteArray message = "INSERT INTO message VALUES ('" + id + "', 's', " +
                                   QByteArray::number(m) + ", '{\"role\":\"" + role +
                                   "\",\"modelID\":\"gpt-5\"}');";
        sqlite3_exec(db, message.constData(), nullptr, nullptr, nullptr);
        const QByteArray part = "INSERT INTO part VALUES ('p" + id + "', '" + id + "', 's', " +
                                QByteArray::number(m) + ", '{\"type\":\"text\",\"text\":\"" + text +
                                "\"}');";
        sqlite3_exec(db, part.constData(), nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Twenty sessions and their files under a HOME of their own.
struct Fleet {
    explicit Fleet(qint64 transcriptBytes) {
        qputenv("HOME", QFile::encodeName(home.path()));
        const auto add = [&](ProcessKind kind, std::optional<TerminalHost> terminal,
                             const QString& cwd) {
            ProcessInfo info;
            info.name = QStringLiteral("bench session %1").arg(host.list.size());
            info.cwd = cwd;
            info.kind = kind;
            info.stableKey = QStringLiteral("bench:%1").arg(host.list.size());
            info.host = terminal;
            auto session = std::make_shared<AgentSession>(info, false);
            host.list.append(session);
            return session;
        };
        for (int i = 0; i < 10; ++i) {
            const auto s = add(ProcessKind::claudeCode("w"),
                               TerminalHost::ptw(QStringLiteral("/tmp/%1.sock").arg(i), "pts/1"),
                               QStringLiteral("/bench/ptw%1").arg(i));
            host.headless[s->id()] = claudeScreen(i, i % 2);
        }
        for (int i = 0; i < 5; ++i) {
            const auto s = add(i % 2 ? ProcessKind::geminiCLI("g") : ProcessKind::tmux("t"),
                               TerminalHost::tmuxPane(QStringLiteral("%%1").arg(i), "pts/2"),
                               QStringLiteral("/bench/tmux%1").arg(i));
            host.reader[s->id()] = claudeScreen(10 + i, i % 2 == 0);
        }

        const QByteArray claudeLine =
            R"({"type":"assistant","message":{"role":"assistant","model":"claude-opus-4","content":[{"type":"text","text":")" +
            QByteArray(400, 'c') + "\"}]},\"uuid\":\"u\",\"timestamp\":\"2027-01-15T08:00:00Z\"}\n";
        for (const char* cwd : {"/bench/claude", "/bench/cmux"}) {
            QString folder = QString::fromUtf8(cwd);
            folder.replace('/', '-');
            const QString path = home.filePath(".claude/projects/" + folder +
                                               "/0b9c8a6e-1f2d-4c3b-9a8e-7d6c5b4a3f21.jsonl");
            writeLines(path, claudeLine, transcriptBytes);
            appended << path;
        }
        const auto claude = add(ProcessKind::claudeCode("c"), TerminalHost::tmuxPane("%7", "pts/3"),
                                "/bench/claude");
        host.reader[claude->id()] = claudeScreen(20, true);
        const auto cmux = add(ProcessKind::cmux("w", "SURFACE-1"),
                              TerminalHost::cmux("w", "SURFACE-1", "pts/4"), "/bench/cmux");
        cmux->setCmuxSurfaceID(QStringLiteral("SURFACE-1"));
        host.reader[cmux->id()] = claudeScreen(21, false);

        const auto codex =
            add(ProcessKind::codex("x"), TerminalHost::ptw("/tmp/x.sock", "pts/5"), "/bench/codex");
        const QString started = codex->startedAt().toUTC().toString(Qt::ISODateWithMs);
        const QString rollout = home.filePath(".codex/sessions/2027/01/15/rollout-bench.jsonl");
        writeLines(
            rollout,
            R"({"type":"response_item","payload":{"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                QByteArray(300, 'x') + "\"}]}}\n",
            transcriptBytes,
            R"({"type":"session_meta","payload":{"id":"b","cwd":"/bench/codex","timestamp":")" +
                started.toUtf8() +
                "\"}}\n"
                R"({"type":"event_msg","payload":{"type":"task_started"}})"
                "\n");
        appended << rollout;
        host.headless[codex->id()] = QStringList{"\u280b Working (3s \u2022 esc to interrupt)"};

        writeOpenCode(home.filePath(".local/share/opencode/opencode.db"), "/bench/opencode",
                      transcriptBytes);
        const auto openCode = add(ProcessKind::openCode("o"), TerminalHost::tmuxPane("%8", "pts/6"),
                                  "/bench/opencode");
        host.reader[openCode->id()] = claudeScreen(22, true);

        const QString aiderCwd = home.filePath("aider");
        writeLines(aiderCwd + "/.aider.chat.history.md", "#### fix the test\n\nDone, tests pass.\n",
                   transcriptBytes);
        appended << aiderCwd + "/.aider.chat.history.md";
        const auto aider =
            add(ProcessKind::aider("gpt", "a"), TerminalHost::tmuxPane("%9", "pts/7"), aiderCwd);
        host.reader[aider->id()] = QStringList{"> "};
    }

    // The agents keep writing: one line more in every transcript per pass.
    void grow() {
        for (const QString& path : appended) {
            QFile file(path);
            file.open(QIODevice::Append);
            file.write("{\"type\":\"event_msg\",\"payload\":{\"type\":\"token_count\"}}\n");
            file.setFileTime(clock.now(), QFileDevice::FileModificationTime);
        }
    }

    QTemporaryDir home;
    ManualClock clock{QDateTime::currentDateTimeUtc()};
    BenchHost host;
    std::shared_ptr<LocalEngineTranscriptFiles> files =
        std::make_shared<LocalEngineTranscriptFiles>(std::make_shared<LocalOtherTranscripts>());
    ScreenPass pass{host, files, &clock};
    QStringList appended;
};

void drainBackground(Fleet& fleet) {
    while (fleet.pass.backgroundLookups() > 0 || QThreadPool::globalInstance()->activeThreadCount())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Runs one pass, records its length and gives the main thread's busy time.
double timedPass(Fleet& fleet, benchmark::State& state) {
    const double cpu = threadCpuMs();
    const auto started = std::chrono::steady_clock::now();
    runToEnd(fleet.pass.run());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    state.SetIterationTime(took.count());
    return threadCpuMs() - cpu;
}

// Steady passes every 0.5 s of the fleet's clock; model and preview lookups
// come every tenth pass, as they do every 5 s.
void BM_ScreenPass(benchmark::State& state) {
    Fleet fleet(state.range(0) * 1024 * 1024);
    ScopedClock scoped(fleet.clock);
    runToEnd(fleet.pass.run());
    drainBackground(fleet);
    double mainMs = 0;
    for (auto _ : state) {
        fleet.clock.advance(Duration(500));
        fleet.grow();
        mainMs += timedPass(fleet, state);
    }
    drainBackground(fleet);
    state.counters["main_ms"] = benchmark::Counter(mainMs / double(state.iterations()));
}
BENCHMARK(BM_ScreenPass)->Arg(1)->Arg(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// The first pass over a fleet nobody looked at yet: every transcript located
// and read for the first time.
void BM_FirstPass(benchmark::State& state) {
    double mainMs = 0;
    for (auto _ : state) {
        Fleet fleet(state.range(0) * 1024 * 1024);
        ScopedClock scoped(fleet.clock);
        mainMs += timedPass(fleet, state);
        drainBackground(fleet);
    }
    state.counters["main_ms"] = benchmark::Counter(mainMs / double(state.iterations()));
}
BENCHMARK(BM_FirstPass)
    ->Arg(1)
    ->Arg(20)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Each lookup of a pass on its own, for the kinds with large transcripts:
// locating, the model (every 5 s) and the preview parse (every 5 s, off the pass).
void BM_TranscriptLookup(benchmark::State& state) {
    static Fleet* fleet = nullptr;
    static qint64 fleetSize = 0;
    if (!fleet || fleetSize != state.range(0)) {
        delete fleet;
        fleet = new Fleet(state.range(0) * 1024 * 1024);
        fleetSize = state.range(0);
    }
    const SessionPtr& session = fleet->host.list.at(15 + int(state.range(1)));
    const QString kind = agentKindName(*session);
    TranscriptLookup lookup;
    lookup.kindName = kind;
    lookup.cwd = session->workingDirectory();
    lookup.name = session->name();
    lookup.startedAt = session->startedAt();
    const auto path = fleet->files->locateByKind(lookup);
    for (auto _ : state) {
        switch (state.range(2)) {
        case 0: benchmark::DoNotOptimize(fleet->files->locateByKind(lookup)); break;
        case 1: benchmark::DoNotOptimize(fleet->files->detectModel(kind, path, lookup.cwd)); break;
        default:
            benchmark::DoNotOptimize(
                path ? fleet->files->chatMessages(*path, kind, lookup.cwd).size() : 0);
        }
    }
    state.SetLabel((kind + (state.range(2) == 0   ? " locate"
                            : state.range(2) == 1 ? " model"
                                                  : " preview parse"))
                       .toStdString());
}
BENCHMARK(BM_TranscriptLookup)
    ->ArgsProduct({{1, 20}, {0, 1, 2, 3, 4}, {0, 1}})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

} // namespace
