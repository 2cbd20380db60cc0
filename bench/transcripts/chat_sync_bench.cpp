// The first "chat_sync" of a long conversation: a generated 50 MB Claude Code
// transcript (read through its 4 MiB window) and a 20 MB aider history, asked
// for through the chat tailers as a phone would. Reports the time until the
// messages are sent and the longest stretch the main thread was busy
// (heartbeat gap), which should stay near 2 ms. Also the cost of one idle
// tailer tick: one modification-time lookup and one transcript lookup, and of
// a transcript lookup that walks every transcript.
#include "transcript_bench_support.h"
#include "transcripts/chat_tailer_set.h"
#include "transcripts/claude_transcript_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <memory>

namespace {

using namespace vantle;

QTemporaryDir& home() {
    static QTemporaryDir dir;
    return dir;
}

QString claudeTranscript() {
    const QString path = home().filePath("claude.jsonl");
    if (QFileInfo(path).size() > 0)
        return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    const QByteArray pad(900, 'x');
    for (int i = 0; file.size() < 50 * 1000 * 1000; ++i) {
        const QByteArray n = QByteArray::number(i);
        file.write(R"({"type":"user","uuid":"u)" + n +
                   R"(","timestamp":"2026-03-01T10:00:00.123Z","message":{"content":"question )" +
                   n + "\"}}\n");
        file.write(
            R"({"type":"assistant","uuid":"a)" + n +
            R"(","timestamp":"2026-03-01T10:00:01Z","message":{"content":[{"type":"text","text":")" +
            pad + R"("},{"type":"tool_use","id":"t)" + n +
            R"(","name":"Bash","input":{"command":"make"}}]}})"
            "\n");
        file.write(R"({"type":"user","uuid":"r)" + n +
                   R"(","message":{"content":[{"type":"tool_result","tool_use_id":"t)" + n +
                   R"(","content":"ok"}]}})"
                   "\n");
    }
    return path;
}

QString aiderHistory() {
    const QString folder = home().filePath("repo");
    const QString path = folder + "/.aider.chat.history.md";
    if (QFileInfo(path).size() > 0)
        return path;
    QDir().mkpath(folder);
    writeAiderHistory(path, 20 * 1000 * 1000);
    return path;
}

class ChatSyncBenchHost final : public ChatHost {
public:
    QList<SessionPtr> sessions() const override { return {session}; }
    QString agentKindName(const AgentSession&) const override { return kind; }
    QCoro::Task<std::optional<QString>> transcriptPath(SessionPtr, QString) override {
        const std::optional<QString> found = path; // g++ 12 would move the member
        co_return found;
    }
    bool isTurnActive(const QUuid&) const override { return false; }
    void markRunning(const QUuid&) override {}
    QCoro::Task<QList<WireChatMessage>> nativeChat(QUuid) override { co_return {}; }

    SessionPtr session;
    QString kind;
    QString path;
};

void chatSync(benchmark::State& state, const QString& kind, const QString& path) {
    auto owner = std::make_shared<ChatSyncBenchHost>();
    ChatSyncBenchHost& host = *owner;
    ProcessInfo info;
    info.pid = 1;
    info.stableKey = "bench";
    info.cwd = QFileInfo(path).path();
    host.session = std::make_shared<AgentSession>(info, false);
    host.kind = kind;
    host.path = path;
    ChatTailerSet tailers(owner, std::make_shared<NullOtherTranscripts>());
    qsizetype messages = 0;
    double longestGapMs = 0;
    for (auto _ : state) {
        QElapsedTimer gap;
        gap.start();
        QTimer heartbeat;
        heartbeat.setInterval(0);
        QObject::connect(&heartbeat, &QTimer::timeout, [&] {
            longestGapMs = std::max(longestGapMs, double(gap.nsecsElapsed()) / 1e6);
            gap.restart();
        });
        heartbeat.start();
        messages = firstChatSync(tailers, host.session->id());
        heartbeat.stop();
    }
    state.counters["messages"] = double(messages);
    state.counters["main_thread_longest_ms"] = longestGapMs;
}

void BM_ClaudeChatSync50MB(benchmark::State& state) {
    chatSync(state, QStringLiteral("claudeCode"), claudeTranscript());
}
BENCHMARK(BM_ClaudeChatSync50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AiderChatSync20MB(benchmark::State& state) {
    chatSync(state, QStringLiteral("aider"), aiderHistory());
}
BENCHMARK(BM_AiderChatSync20MB)->Unit(benchmark::kMillisecond)->UseRealTime();

// An idle tailer's poll: the file time and the transcript lookup of a
// session whose own project folder holds 50 transcripts.
void BM_IdleTailerTick(benchmark::State& state) {
    qputenv("HOME", QFile::encodeName(home().path()));
    const QString folder = home().filePath(".claude/projects/-work-app");
    QDir().mkpath(folder);
    for (int i = 0; i < 50; ++i) {
        QFile file(folder + QStringLiteral("/s%1.jsonl").arg(i));
        file.open(QIODevice::WriteOnly);
        file.write(R"({"type":"user","cwd":"/work/app"})"
                   "\n");
    }
    NullClaudeSurfaceMap surfaces;
    ClaudeTranscriptLocator locator(surfaces);
    const TranscriptQuery query{"/work/app", {}, {}, {}, {}};
    for (auto _ : state) {
        const auto path = locator.locateTranscript(query);
        benchmark::DoNotOptimize(QFileInfo(*path).lastModified());
    }
}
BENCHMARK(BM_IdleTailerTick)->Unit(benchmark::kMicrosecond);

// A lookup whose title hint matches no transcript reads the title of every
// transcript on the machine: here 1,000 in 250 project folders, titles cached
// after the first call.
void BM_UnmatchedTitleLookup(benchmark::State& state) {
    static QTemporaryDir lookupHome;
    qputenv("HOME", QFile::encodeName(lookupHome.path()));
    for (int folder = 0; folder < 250; ++folder) {
        const QString path =
            lookupHome.filePath(QStringLiteral(".claude/projects/-work-p%1").arg(folder));
        QDir().mkpath(path);
        for (int i = 0; i < 4; ++i) {
            QFile file(path + QStringLiteral("/s%1.jsonl").arg(i));
            file.open(QIODevice::WriteOnly);
            file.write(R"({"type":"ai-title","aiTitle":"Fix the build"})"
                       "\n");
        }
    }
    NullClaudeSurfaceMap surfaces;
    ClaudeTranscriptLocator locator(surfaces);
    const TranscriptQuery query{"/work/p7", {}, QStringLiteral("Claude \u00b7 p7"), {}, {}};
    for (auto _ : state)
        benchmark::DoNotOptimize(locator.locateTranscript(query));
}
BENCHMARK(BM_UnmatchedTitleLookup)->Unit(benchmark::kMillisecond);

} // namespace
