// Every change of a user default rewrites the file atomically (temporary file,
// fsync, rename); this measures what one such write costs.
#include "appinfo/user_defaults.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cstdio>

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

static void BM_UserDefaultsWrite(benchmark::State& state) {
    QTemporaryDir dir;
    vantle::UserDefaults defaults(dir.filePath("defaults.json"));
    for (int i = 0; i < 20; ++i)
        defaults.setString(QStringLiteral("key.%1").arg(i), QStringLiteral("value %1").arg(i));
    bool flag = false;
    for (auto _ : state) {
        flag = !flag;
        defaults.setBool("vantle.terminalControlEnabled", flag);
    }
}
BENCHMARK(BM_UserDefaultsWrite);

// What the process keeps for the wrong values it said: a settings file read
// again and again, each time with another large value of the wrong type
// (arguments: how many values, each one's size in bytes). The counter is the
// resident memory grown over the run, freed memory handed back first.
static long residentKiB() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

static void BM_DistinctWrongValuesSaid(benchmark::State& state) {
    const int count = int(state.range(0));
    const QByteArray filler(state.range(1), 'x');
    QTemporaryDir dir;
    const QString path = dir.filePath("defaults.json");
    // The lines themselves go nowhere.
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDERR_FILENO);
    ::close(null);
    static int run = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        const long before = residentKiB();
        ++run;
        for (int n = 0; n < count; ++n) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                break;
            file.write("{\"relayEnabled\": \"" + QByteArray::number(run) + "-" +
                       QByteArray::number(n) + filler + "\"}");
            file.close();
            vantle::UserDefaults defaults(path);
        }
        ::malloc_trim(0);
        state.counters["resident_growth_KiB"] = double(residentKiB() - before);
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
}
BENCHMARK(BM_DistinctWrongValuesSaid)
    ->Args({10, 3500 * 1024})
    ->Args({100, 3500 * 1024})
    ->Args({1000, 350 * 1024})
    ->Args({1000, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
