// Reading a 300 MB Codex rollout for a session's chat, as the chat tailer does
// once a second while the session is active: the first read (time, peak RSS)
// and each read after Codex appended one more message (time, RSS, and the
// peak over those reads). Aim: a later read under 5 ms and RSS under 100 MiB.
// The heap is set up and trimmed as the program does (once a minute).
#include "platform/process_memory.h"
#include "support/process_probe.h"
#include "transcripts/chat_limits.h"
#include "transcripts/codex_rollouts.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <unistd.h>

namespace {

using namespace vantle;

constexpr qint64 kRolloutBytes = 300LL * 1000 * 1000;

QByteArray responseItem(const QByteArray& payload) {
    return R"({"timestamp":"2026-03-01T10:00:00.000Z","type":"response_item","payload":)" +
           payload + "}\n";
}

// A rollout of turns: a prompt, a command call with its output, an answer.
QString bigRollout() {
    static QTemporaryDir dir(QStringLiteral("/tmp/vantle-rollout-bench-XXXXXX"));
    const QString path = dir.filePath(QStringLiteral("rollout-big.jsonl"));
    if (QFile::exists(path))
        return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(
        R"({"type":"session_meta","payload":{"cwd":"/work/big","timestamp":"2026-03-01T10:00:00Z"}})"
        "\n");
    const QByteArray output = QByteArray("line of build output ").repeated(90);
    const QByteArray answer = QByteArray("The change is in and the tests pass. ").repeated(20);
    for (int i = 0; file.size() < kRolloutBytes; ++i) {
        const QByteArray n = QByteArray::number(i);
        file.write(responseItem(
            R"({"type":"message","role":"user","content":[{"type":"input_text","text":"question )" +
            n + "\"}]}"));
        file.write(responseItem(
            R"({"type":"function_call","name":"shell","arguments":"{\"command\":[\"make\",\"-j4\"]}","call_id":"call_)" +
            n + "\"}"));
        file.write(responseItem(R"({"type":"function_call_output","call_id":"call_)" + n +
                                R"(","output":")" + output + "\"}"));
        file.write(responseItem(
            R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
            answer + "\"}]}"));
    }
    return path;
}

double mebibytes(qint64 kib) {
    return double(kib) / 1024.0;
}

void resetPeakRss() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// What a chat sync of the rollout holds.
qsizetype readChat(const QString& path) {
    return limitChatMessages(CodexRollouts::chatMessages(path)).size();
}

void BM_RolloutFirstRead300MB(benchmark::State& state) {
    tuneProcessHeap();
    const QString path = bigRollout();
    qsizetype messages = 0;
    for (auto _ : state) {
        resetPeakRss();
        messages = readChat(path);
        state.counters["peak_rss_mib"] = mebibytes(processStatusKiB(::getpid(), "VmHWM:"));
    }
    state.counters["messages"] = double(messages);
}
BENCHMARK(BM_RolloutFirstRead300MB)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RolloutReadAfterOneMessage300MB(benchmark::State& state) {
    tuneProcessHeap();
    const QString path = bigRollout();
    (void)readChat(path);
    releaseFreeMemory();
    resetPeakRss();
    QFile file(path);
    file.open(QIODevice::Append);
    qsizetype messages = 0;
    for (int i = 0; auto _ : state) {
        state.PauseTiming();
        file.write(responseItem(R"({"type":"message","role":"assistant","content":"one more )" +
                                QByteArray::number(i++) + "\"}"));
        file.flush();
        state.ResumeTiming();
        messages = readChat(path);
    }
    state.counters["rss_mib"] = mebibytes(processStatusKiB(::getpid(), "VmRSS:"));
    state.counters["peak_rss_mib"] = mebibytes(processStatusKiB(::getpid(), "VmHWM:"));
    state.counters["messages"] = double(messages);
}
BENCHMARK(BM_RolloutReadAfterOneMessage300MB)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
