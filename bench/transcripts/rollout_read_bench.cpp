// Reading a 300 MB Codex rollout for a session's chat, as the chat tailer does
// once a second while the session is active: the first read (time, peak RSS)
// and each read after Codex appended one more message (time, RSS, and the
// peak over those reads). Aim: a later read under 5 ms and RSS under 100 MiB.
// The heap is set up and trimmed as the program does (once a minute). Also
// one append to the 300 MB rollout read after 9 other rollouts were read, and
// 8 or 20 Codex sessions each appending a message (every 3 s) while a chat
// follower reads each rollout after each append.
#include "platform/process_memory.h"
#include "support/bench_support.h"
#include "support/process_probe.h"
#include "transcripts/chat_limits.h"
#include "transcripts/codex_rollouts.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <functional>
#include <unistd.h>

namespace {

using namespace vantle;

constexpr qint64 kRolloutBytes = 300LL * 1000 * 1000;

QByteArray responseItem(const QByteArray& payload) {
    return R"({"timestamp":"2026-03-01T10:00:00.000Z","type":"response_item","payload":)" +
           payload + "}\n";
}

// A rollout of the benchmark's own folder, begun with its session line and
// filled turn by turn up to `bytes`; written once per run.
QString benchRollout(const QString& name, const QByteArray& cwd, qint64 bytes,
                     const std::function<void(QFile&, const QByteArray&)>& writeTurn) {
    static QTemporaryDir dir(QStringLiteral("/tmp/vantle-rollout-bench-XXXXXX"));
    const QString path = dir.filePath(name);
    if (QFile::exists(path))
        return path;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(R"({"type":"session_meta","payload":{"cwd":")" + cwd +
               R"(","timestamp":"2026-03-01T10:00:00Z"}})"
               "\n");
    for (int i = 0; file.size() < bytes; ++i)
        writeTurn(file, QByteArray::number(i));
    return path;
}

// A rollout of turns: a prompt, a command call with its output, an answer.
QString bigRollout() {
    const QByteArray output = QByteArray("line of build output ").repeated(90);
    const QByteArray answer = QByteArray("The change is in and the tests pass. ").repeated(20);
    return benchRollout(
        QStringLiteral("rollout-big.jsonl"), "/work/big", kRolloutBytes,
        [&](QFile& file, const QByteArray& n) {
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
        });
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

// Rollouts of about 10 MB, each of its own session.
QString sessionRollout(int index) {
    const QByteArray answer = QByteArray("The change is in and the tests pass. ").repeated(40);
    return benchRollout(
        QStringLiteral("rollout-%1.jsonl").arg(index), "/work/s", 10 * 1000 * 1000,
        [&](QFile& file, const QByteArray& n) {
            file.write(responseItem(
                R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
                n + answer + "\"}]}"));
        });
}

void appendMessage(const QString& path, int n) {
    QFile file(path);
    file.open(QIODevice::Append);
    file.write(responseItem(R"({"type":"message","role":"assistant","content":"one more )" +
                            QByteArray::number(n) + "\"}"));
}

void BM_RolloutAppendAfterNineOthersRead300MB(benchmark::State& state) {
    tuneProcessHeap();
    const QString path = bigRollout();
    (void)readChat(path);
    for (int i = 0; i < 9; ++i)
        (void)sessionRollout(i);
    double cpuMs = 0;
    for (int n = 0; auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 9; ++i)
            (void)readChat(sessionRollout(i));
        appendMessage(path, n++);
        state.ResumeTiming();
        const double before = threadCpuMs();
        benchmark::DoNotOptimize(readChat(path));
        cpuMs += threadCpuMs() - before;
    }
    state.counters["cpu_ms"] = cpuMs / double(state.iterations());
}
BENCHMARK(BM_RolloutAppendAfterNineOthersRead300MB)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One round: each session appends one message and its rollout is read. The
// CPU of a round is that of 3 s of the program.
void BM_CodexSessionsAppending(benchmark::State& state) {
    tuneProcessHeap();
    const int sessions = int(state.range(0));
    for (int i = 0; i < sessions; ++i)
        (void)readChat(sessionRollout(100 + i));
    double cpuMs = 0;
    for (int n = 0; auto _ : state) {
        for (int i = 0; i < sessions; ++i) {
            state.PauseTiming();
            appendMessage(sessionRollout(100 + i), n);
            state.ResumeTiming();
            const double before = threadCpuMs();
            benchmark::DoNotOptimize(readChat(sessionRollout(100 + i)));
            cpuMs += threadCpuMs() - before;
        }
        ++n;
    }
    state.counters["cpu_ms_per_append"] = cpuMs / double(state.iterations() * sessions);
    state.counters["cpu_percent_at_one_append_per_3s"] =
        cpuMs / double(state.iterations()) / 3000.0 * 100.0;
}
BENCHMARK(BM_CodexSessionsAppending)->Arg(8)->Arg(20)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
