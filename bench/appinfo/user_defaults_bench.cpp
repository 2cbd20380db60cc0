// Every change of a user default rewrites the file atomically (temporary file,
// fsync, rename); this measures what one such write costs.
#include "appinfo/user_defaults.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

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

BENCHMARK_MAIN();
