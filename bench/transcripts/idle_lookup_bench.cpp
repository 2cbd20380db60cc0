// A machine full of small Claude Code transcripts, 100 or 1,000 project
// folders, with 50 live sessions whose transcripts lie in their own folders and
// whose names match no title (so a lookup walks every folder before it takes
// the newest transcript of its own). One round is what the chat followers and
// the state engine ask in a second: each session's transcript looked up once,
// through a locator made for the lookup as the engine makes them. At rest
// nothing is written; with writes, 5 of the sessions add a line each before
// the round. Also the first and a repeated search over the 50 sessions.
#include "support/bench_support.h"
#include "transcripts/claude_transcript_locator.h"
#include "transcripts/local_other_transcripts.h"
#include "transcripts/local_transcript_readers.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vantle;

constexpr int kLiveSessions = 50;
constexpr int kWritersPerRound = 5;

QString idleCwd(int folder) {
    return QStringLiteral("/home/someone/work/projects/part-%1").arg(folder);
}

int foldersFor(int transcripts) {
    return transcripts >= 100'000 ? 1000 : 100;
}

// `transcripts` small transcripts spread over the folders, every other one
// titled; a separate tree per (count, use) so that one benchmark's reads do
// not warm another's.
QString idleHome(int transcripts, const QString& use) {
    static QHash<QString, std::shared_ptr<QTemporaryDir>> homes;
    const QString key = use + QString::number(transcripts);
    if (const auto made = homes.value(key))
        return made->path();
    auto dir = std::make_shared<QTemporaryDir>(QStringLiteral("/tmp/vantle-idle-bench-XXXXXX"));
    const int folders = foldersFor(transcripts);
    for (int folder = 0; folder < folders; ++folder) {
        const QString path = dir->filePath(QStringLiteral(".claude/projects/") +
                                           ClaudeTranscripts::projectFolderName(idleCwd(folder)));
        QDir().mkpath(path);
        for (int i = 0; i < transcripts / folders; ++i) {
            QByteArray bytes = R"({"type":"user","uuid":"u)" + QByteArray::number(i) +
                               R"(","cwd":")" + idleCwd(folder).toUtf8() +
                               R"(","message":{"content":"start of the work"}})"
                               "\n";
            if (i % 2 == 0)
                bytes += R"({"type":"ai-title","aiTitle":"Work on part )" +
                         QByteArray::number(folder * 1000 + i) + "\"}\n";
            QFile file(path + QStringLiteral("/s%1.jsonl").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
    }
    homes.insert(key, dir);
    return dir->path();
}

TranscriptQuery liveQuery(int session) {
    return TranscriptQuery{
        idleCwd(session), {}, QStringLiteral("Claude \u00b7 part-%1").arg(session), {}, {}};
}

void appendLine(const QString& home, int session, int n) {
    QFile file(home + QStringLiteral("/.claude/projects/") +
               ClaudeTranscripts::projectFolderName(idleCwd(session)) +
               QStringLiteral("/s0.jsonl"));
    file.open(QIODevice::Append);
    file.write(R"({"type":"user","uuid":"w)" + QByteArray::number(n) +
               R"(","message":{"content":"one more"}})"
               "\n");
}

void idleRounds(benchmark::State& state, bool writes) {
    const int transcripts = int(state.range(0));
    const QString home = idleHome(transcripts, writes ? "w" : "r");
    qputenv("HOME", QFile::encodeName(home));
    NullClaudeSurfaceMap surfaces;
    const auto memo = std::make_shared<ClaudeLookupMemo>();
    const auto round = [&] {
        int found = 0;
        for (int session = 0; session < kLiveSessions; ++session) {
            ClaudeTranscriptLocator locator(surfaces, {}, memo);
            found += locator.locateTranscript(liveQuery(session)) ? 1 : 0;
        }
        return found;
    };
    benchmark::DoNotOptimize(round()); // every title and folder read once
    int found = 0;
    int n = 0;
    const double before = threadCpuMs();
    for (auto _ : state) {
        if (writes) {
            state.PauseTiming();
            for (int w = 0; w < kWritersPerRound; ++w)
                appendLine(home, (n * kWritersPerRound + w) % kLiveSessions, n);
            ++n;
            state.ResumeTiming();
        }
        found = round();
    }
    // CPU per round is CPU per second of the program at rest: ms per 1,000 ms.
    state.counters["cpu_ms_per_second"] = (threadCpuMs() - before) / double(state.iterations());
    state.counters["found"] = found;
}

void BM_IdleLookups50SessionsAtRest(benchmark::State& state) {
    idleRounds(state, false);
}
BENCHMARK(BM_IdleLookups50SessionsAtRest)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_IdleLookups50SessionsWhile5Write(benchmark::State& state) {
    idleRounds(state, true);
}
BENCHMARK(BM_IdleLookups50SessionsWhile5Write)
    ->Arg(1'000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

// The search finds each session's transcript as the program does.
class IdleSearchHost final : public ChatHost {
public:
    QList<SessionPtr> sessions() const override { return list; }
    QString agentKindName(const AgentSession&) const override {
        return QStringLiteral("claudeCode");
    }
    QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr session, QString) override {
        const TranscriptQuery query = liveQuery(index.value(session->id()));
        const auto shared = memo;
        auto locating = QtConcurrent::run([query, shared] {
            NullClaudeSurfaceMap surfaces;
            return ClaudeTranscriptLocator(surfaces, {}, shared).locateTranscript(query);
        });
        co_return co_await locating;
    }
    bool isTurnActive(const QUuid&) const override { return false; }
    void markRunning(const QUuid&) override {}
    QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid) override { co_return {}; }

    QList<SessionPtr> list;
    QHash<QUuid, int> index;
    std::shared_ptr<ClaudeLookupMemo> memo = std::make_shared<ClaudeLookupMemo>();
};

std::shared_ptr<IdleSearchHost> searchHost() {
    auto host = std::make_shared<IdleSearchHost>();
    for (int i = 0; i < kLiveSessions; ++i) {
        ProcessInfo info;
        info.pid = 1;
        info.cwd = idleCwd(i);
        info.stableKey = QStringLiteral("idle-%1").arg(i);
        auto session = std::make_shared<AgentSession>(info, false);
        session->setState(SessionState::idle);
        host->list.append(session);
        host->index.insert(session->id(), i);
    }
    return host;
}

void searches(benchmark::State& state) {
    qputenv("HOME", QFile::encodeName(idleHome(100'000, "s")));
    static const auto host = searchHost();
    LocalTranscriptReaders readers(host, std::make_shared<LocalOtherTranscripts>());
    qsizetype matches = -1;
    for (auto _ : state) {
        const auto results = QCoro::waitFor(readers.search(WireSearchRequest{"one more"}));
        matches = results ? results->matches.size() : -1;
    }
    state.counters["matches"] = double(matches);
}

// Before any lookup has read this tree.
void BM_FirstSearch50Sessions100kTranscripts(benchmark::State& state) {
    searches(state);
}
BENCHMARK(BM_FirstSearch50Sessions100kTranscripts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RepeatedSearch50Sessions100kTranscripts(benchmark::State& state) {
    searches(state);
}
BENCHMARK(BM_RepeatedSearch50Sessions100kTranscripts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
