// What one reading of this machine's load counters costs: the metrics loop
// takes one every 5 s, off the main thread.
#include "platform/host_statistics.h"

#include <benchmark/benchmark.h>

static void BM_HostStatisticsReading(benchmark::State& state) {
    const auto statistics = vantle::HostStatistics::createDefault();
    for (auto _ : state) {
        benchmark::DoNotOptimize(statistics->processorTicks());
        benchmark::DoNotOptimize(statistics->physicalMemory());
        benchmark::DoNotOptimize(statistics->availableMemory());
        benchmark::DoNotOptimize(statistics->diskBytes());
        benchmark::DoNotOptimize(statistics->networkBytes());
        benchmark::DoNotOptimize(statistics->uptime());
    }
}
BENCHMARK(BM_HostStatisticsReading);

BENCHMARK_MAIN();
