// A phone's "search_request" over 20 live sessions holding 10 MB of Claude
// Code transcripts in all (and over 60 holding 30 MB), for a word found nowhere (every transcript
// is read to its end). Reports ms per request and the main thread's CPU time within it: the main
// thread only lists the sessions; the reading runs off it.
#include "transcripts/local_other_transcripts.h"
#include "transcripts/local_transcript_readers.h"

#include "support/bench_support.h"
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace {

using namespace vantle;

constexpr int kSessions = 20;
constexpr qint64 kBytesPerSession = 10 * 1000 * 1000 / kSessions;

QString transcript(int index) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("session-%1.jsonl").arg(index));
    if (QFileInfo(path).size() > 0)
        return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray prose =
        QByteArray("The build passes after the change to the parser; next the tests of the "
                   "reader. ")
            .repeated(6);
    for (int i = 0; file.size() < kBytesPerSession; ++i) {
        const QByteArray n = QByteArray::number(i);
        file.write(R"({"type":"user","uuid":"u)" + n +
                   R"(","timestamp":"2026-03-01T10:00:00Z","message":{"content":"question )" + n +
                   "\"}}\n");
        file.write(
            R"({"type":"assistant","uuid":"a)" + n +
            R"(","timestamp":"2026-03-01T10:00:01Z","message":{"content":[{"type":"text","text":")" +
            prose +
            R"("}]}})"
            "\n");
    }
    return path;
}

class SearchBenchHost final : public ChatHost {
public:
    QList<SessionPtr> sessions() const override { return list; }
    QString agentKindName(const AgentSession&) const override {
        return QStringLiteral("claudeCode");
    }
    QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr session, QString) override {
        const std::optional<QString> found = paths.value(session->id());
        co_return found;
    }
    bool isTurnActive(const QUuid&) const override { return false; }
    void markRunning(const QUuid&) override {}
    QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid) override { co_return {}; }

    QList<SessionPtr> list;
    QHash<QUuid, QString> paths;
};

void searchSessions(benchmark::State& state, int sessions) {
    auto host = std::make_shared<SearchBenchHost>();
    for (int i = 0; i < sessions; ++i) {
        ProcessInfo info;
        info.pid = 1;
        info.cwd = QDir::tempPath();
        info.stableKey = QStringLiteral("bench-%1").arg(i);
        auto session = std::make_shared<AgentSession>(info, false);
        session->setState(SessionState::idle);
        host->list.append(session);
        host->paths.insert(session->id(), transcript(i));
    }
    LocalTranscriptReaders readers(host, std::make_shared<LocalOtherTranscripts>());
    double mainMs = 0;
    qsizetype matches = -1;
    for (auto _ : state) {
        const double before = threadCpuMs();
        const auto results = QCoro::waitFor(readers.search(WireSearchRequest{"zebra crossing"}));
        mainMs += threadCpuMs() - before;
        matches = results ? results->matches.size() : -1;
    }
    state.counters["main_thread_ms"] =
        benchmark::Counter(mainMs / double(state.iterations()), benchmark::Counter::kDefaults);
    state.counters["matches"] = double(matches);
}

void BM_Search20Sessions10MB(benchmark::State& state) {
    searchSessions(state, kSessions);
}
BENCHMARK(BM_Search20Sessions10MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// As many sessions as a busy machine lists, each as large: the transcripts
// are read side by side, so the answer should come within 2 s even loaded.
void BM_Search60Sessions30MB(benchmark::State& state) {
    searchSessions(state, 60);
}
BENCHMARK(BM_Search60Sessions30MB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
