// Transcript lookups on a machine full of transcripts: 2,000 Claude Code
// transcripts of 200 KB in 100 project folders, half of them with a title.
// The first "chat_sync" of a session whose title matches none of them (every
// title is read once), the same request again, and the poll of a tailer whose
// session has no project folder (one transcript lookup, as the tailer makes
// once a second: its CPU time is what the tailer costs per second). Also a
// chat rebuild of a 20 MB aider history after aider wrote one more message.
#include "support/bench_support.h"
#include "transcript_bench_support.h"
#include "transcripts/chat_dispatch.h"
#include "transcripts/chat_tailer_set.h"
#include "transcripts/claude_transcript_locator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <memory>

namespace {

using namespace vantle;

constexpr int kLookupFolders = 100;
constexpr int kLookupFilesPerFolder = 20;
constexpr qsizetype kLookupFileBytes = 200 * 1000;

// The tree, made once; HOME points at it while a benchmark runs.
QString lookupHome() {
    static QTemporaryDir dir;
    static const bool made = [] {
        const QByteArray prose =
            QByteArray("The build passes after the change to the parser; next the tests. ")
                .repeated(8);
        for (int folder = 0; folder < kLookupFolders; ++folder) {
            const QString path =
                dir.filePath(QStringLiteral(".claude/projects/-work-p%1").arg(folder));
            QDir().mkpath(path);
            for (int i = 0; i < kLookupFilesPerFolder; ++i) {
                QByteArray bytes = R"({"type":"user","cwd":"/work/p)" + QByteArray::number(folder) +
                                   R"(","message":{"content":"start"}})"
                                   "\n";
                // Every other conversation has a title; the rest are read whole.
                if (i % 2 == 0)
                    bytes += R"({"type":"ai-title","aiTitle":"Work on part )" +
                             QByteArray::number(folder * 100 + i) + "\"}\n";
                for (int n = 0; bytes.size() < kLookupFileBytes; ++n) {
                    bytes +=
                        R"({"type":"assistant","uuid":"a)" + QByteArray::number(n) +
                        R"(","timestamp":"2026-03-01T10:00:01Z","message":{"content":[{"type":"text","text":")" +
                        prose + "\"}]}}\n";
                }
                QFile file(path + QStringLiteral("/s%1.jsonl").arg(i));
                file.open(QIODevice::WriteOnly);
                file.write(bytes);
            }
        }
        return true;
    }();
    (void)made;
    return dir.path();
}

// Finds the transcript as the program does for a Claude Code session.
class LookupHost final : public ChatHost {
public:
    QList<SessionPtr> sessions() const override { return {session}; }
    QString agentKindName(const AgentSession&) const override {
        return QStringLiteral("claudeCode");
    }
    QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr, QString) override {
        const TranscriptQuery query{cwd, {}, title, {}, {}};
        auto locating =
            QtConcurrent::run([this, query] { return locator.locateTranscript(query); });
        co_return co_await locating;
    }
    bool isTurnActive(const QUuid&) const override { return false; }
    void markRunning(const QUuid&) override {}
    QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid) override { co_return {}; }

    NullClaudeSurfaceMap surfaces;
    ClaudeTranscriptLocator locator{surfaces};
    SessionPtr session;
    QString cwd;
    QString title;
};

void lookupChatReply(benchmark::State& state) {
    qputenv("HOME", QFile::encodeName(lookupHome()));
    auto host = std::make_shared<LookupHost>();
    ProcessInfo info;
    info.pid = 1;
    info.stableKey = "lookup";
    info.cwd = "/work/p7";
    host->session = std::make_shared<AgentSession>(info, false);
    host->cwd = info.cwd;
    host->title = QStringLiteral("Claude \u00b7 p7");
    ChatTailerSet tailers(host, std::make_shared<NullOtherTranscripts>());
    qsizetype messages = 0;
    for (auto _ : state)
        messages = firstChatSync(tailers, host->session->id());
    state.counters["messages"] = double(messages);
}

// Runs once, before anything has read a title of this tree.
void BM_FirstChatReply2000Transcripts(benchmark::State& state) {
    lookupChatReply(state);
}
BENCHMARK(BM_FirstChatReply2000Transcripts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WarmChatReply2000Transcripts(benchmark::State& state) {
    lookupChatReply(state);
}
BENCHMARK(BM_WarmChatReply2000Transcripts)->Unit(benchmark::kMillisecond)->UseRealTime();

// One poll of a tailer whose session's project folder does not exist: the
// transcript lookup finds nothing, after every title and working directory
// has been read once.
void BM_TailerPollWithoutProjectFolder(benchmark::State& state) {
    qputenv("HOME", QFile::encodeName(lookupHome()));
    NullClaudeSurfaceMap surfaces;
    ClaudeTranscriptLocator locator(surfaces);
    const TranscriptQuery query{"/work/none", {}, QStringLiteral("Claude \u00b7 none"), {}, {}};
    benchmark::DoNotOptimize(locator.locateTranscript(query));
    for (auto _ : state)
        benchmark::DoNotOptimize(locator.locateTranscript(query));
}
BENCHMARK(BM_TailerPollWithoutProjectFolder)->Unit(benchmark::kMillisecond);

// Lookups that match nothing in `home`, each after another session wrote one
// more line to `written` (a transcript under the projects root): the walk is
// made again over what was kept, and only the written transcript is read again.
void lookupsWhileOneWrites(benchmark::State& state, const QString& home, const QString& written) {
    qputenv("HOME", QFile::encodeName(home));
    NullClaudeSurfaceMap surfaces;
    ClaudeTranscriptLocator locator(surfaces);
    const TranscriptQuery query{"/work/none", {}, QStringLiteral("Claude \u00b7 none"), {}, {}};
    benchmark::DoNotOptimize(locator.locateTranscript(query));
    QFile file(home + QStringLiteral("/.claude/projects/") + written);
    file.open(QIODevice::Append);
    const double before = threadCpuMs();
    for (auto _ : state) {
        state.PauseTiming();
        file.write(R"({"type":"user","message":{"content":"one more"}})"
                   "\n");
        file.flush();
        state.ResumeTiming();
        benchmark::DoNotOptimize(locator.locateTranscript(query));
    }
    state.counters["cpu_ms_per_lookup"] = (threadCpuMs() - before) / double(state.iterations());
}

// The same while another session writes its transcript between two polls, as
// a busy machine does.
void BM_TailerPollWhileAnotherSessionWrites(benchmark::State& state) {
    lookupsWhileOneWrites(state, lookupHome(), QStringLiteral("-work-p3/s0.jsonl"));
}
BENCHMARK(BM_TailerPollWhileAnotherSessionWrites)->Unit(benchmark::kMillisecond);

// A chat rebuild of a 20 MB aider history, each after one more message.
void BM_AiderRebuildAfterOneMessage20MB(benchmark::State& state) {
    static QTemporaryDir dir;
    const QString path = dir.filePath(".aider.chat.history.md");
    writeAiderHistory(path, 20 * 1000 * 1000);
    NullOtherTranscripts others;
    benchmark::DoNotOptimize(chatMessages(path, "aider", dir.path(), others));
    qsizetype messages = 0;
    for (int i = 0; auto _ : state) {
        QFile file(path);
        file.open(QIODevice::Append);
        file.write("#### one more " + QByteArray::number(i++) + "\n\nanswer\n");
        file.close();
        messages = chatMessages(path, "aider", dir.path(), others).size();
    }
    state.counters["messages"] = double(messages);
}
BENCHMARK(BM_AiderRebuildAfterOneMessage20MB)->Unit(benchmark::kMillisecond);

// Small transcripts in 100 project folders, every other one titled, made once
// per count in /tmp and removed at exit.
constexpr int kManyFolders = 100;

QString manyTranscriptsHome(int count) {
    static QHash<int, std::shared_ptr<QTemporaryDir>> homes;
    if (const auto made = homes.value(count))
        return made->path();
    auto dir = std::make_shared<QTemporaryDir>(QStringLiteral("/tmp/vantle-lookup-bench-XXXXXX"));
    for (int folder = 0; folder < kManyFolders; ++folder) {
        const QString cwd = QStringLiteral("/home/someone/work/projects/part-%1").arg(folder);
        const QString path = dir->filePath(QStringLiteral(".claude/projects/") +
                                           ClaudeTranscripts::projectFolderName(cwd));
        QDir().mkpath(path);
        for (int i = 0; i < count / kManyFolders; ++i) {
            QByteArray bytes = R"({"type":"user","cwd":")" + cwd.toUtf8() +
                               R"(","message":{"content":"start"}})"
                               "\n";
            if (i % 2 == 0)
                bytes += R"({"type":"ai-title","aiTitle":"Work on part )" +
                         QByteArray::number(folder * count + i) + "\"}\n";
            QFile file(path + QStringLiteral("/s%1.jsonl").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(bytes);
        }
    }
    homes.insert(count, dir);
    return dir->path();
}

double heapInUseMiB() {
    return double(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// The first lookup that matches nothing: every title and working directory is
// read once. Reports the heap it leaves in use (listings and facts kept).
void BM_FirstUnmatchedLookup100kTranscripts(benchmark::State& state) {
    qputenv("HOME", QFile::encodeName(manyTranscriptsHome(100'000)));
    NullClaudeSurfaceMap surfaces;
    ClaudeTranscriptLocator locator(surfaces);
    const TranscriptQuery query{"/work/none", {}, QStringLiteral("Claude \u00b7 none"), {}, {}};
    const double before = heapInUseMiB();
    for (auto _ : state)
        benchmark::DoNotOptimize(locator.locateTranscript(query));
    state.counters["heap_kept_mib"] = heapInUseMiB() - before;
}
BENCHMARK(BM_FirstUnmatchedLookup100kTranscripts)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A lookup that matches nothing after another session wrote one transcript:
// the walk is made again over what was kept, with 100,000 and 120,000
// transcripts.
void BM_LookupAfterOneWriteManyTranscripts(benchmark::State& state) {
    lookupsWhileOneWrites(state, manyTranscriptsHome(int(state.range(0))),
                          QStringLiteral("-home-someone-work-projects-part-3/s1.jsonl"));
}
BENCHMARK(BM_LookupAfterOneWriteManyTranscripts)
    ->Arg(100'000)
    ->Arg(120'000)
    ->Unit(benchmark::kMillisecond);

} // namespace
