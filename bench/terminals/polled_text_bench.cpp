// The cost of one poll pass's diff over a whole cmux read (5000 lines), five
// times a second per polled session: a window that scrolled with its status
// line changed, a spinner tick, and an unchanged read.
#include "terminals/polled_text.h"

#include <benchmark/benchmark.h>

namespace {

using namespace vantle;

constexpr int kPolledBenchLines = 5000;

QStringList polledBenchWindow(int first, const QString& status) {
    QStringList lines;
    for (int i = first; i < first + kPolledBenchLines - 1; ++i)
        lines << QStringLiteral("%1 compiling src/module_%1.cpp with some flags").arg(i);
    lines << status;
    return lines;
}

// One pass from the read `before` to the read `after`.
void polledBenchPass(benchmark::State& state, const QStringList& before, const QStringList& after) {
    for (auto _ : state) {
        PolledText text;
        text.reset(before);
        benchmark::DoNotOptimize(text.next(after, 200));
    }
}

void BM_PolledTextScrollWithStatus(benchmark::State& state) {
    polledBenchPass(state, polledBenchWindow(0, "status 0"), polledBenchWindow(7, "status 1"));
}
BENCHMARK(BM_PolledTextScrollWithStatus)->Unit(benchmark::kMicrosecond);

void BM_PolledTextSpinnerTick(benchmark::State& state) {
    polledBenchPass(state, polledBenchWindow(0, QString::fromUtf8("\xe2\xa0\x8b Working")),
                    polledBenchWindow(0, QString::fromUtf8("\xe2\xa0\x99 Working")));
}
BENCHMARK(BM_PolledTextSpinnerTick)->Unit(benchmark::kMicrosecond);

void BM_PolledTextUnchanged(benchmark::State& state) {
    const QStringList lines = polledBenchWindow(0, "status 0");
    PolledText text;
    text.reset(polledBenchWindow(0, "status 0")); // equal, not shared
    for (auto _ : state)
        benchmark::DoNotOptimize(text.next(lines, 200));
}
BENCHMARK(BM_PolledTextUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
