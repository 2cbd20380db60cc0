// The hook-event pass polls the events folder four times a second for the
// life of the application: an empty folder must cost one listing, and a burst
// of event files must be consumed quickly.
#include "services/hook_event_watcher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

static void BM_PollEmptyFolder(benchmark::State& state) {
    QTemporaryDir dir;
    vantle::HookEventWatcher watcher(dir.path());
    for (auto _ : state)
        benchmark::DoNotOptimize(watcher.poll());
}
BENCHMARK(BM_PollEmptyFolder);

static void BM_PollBurst(benchmark::State& state) {
    QTemporaryDir dir;
    vantle::HookEventWatcher watcher(dir.path());
    const int files = int(state.range(0));
    int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
        for (int i = 0; i < files; ++i) {
            const QString id = QStringLiteral("e%1").arg(serial++);
            QFile file(QDir(dir.path()).filePath(id + ".json"));
            file.open(QIODevice::WriteOnly);
            file.write(
                QStringLiteral("{\"event_id\":\"%1\",\"claude_session_id\":\"s\",\"cwd\":\"/p\","
                               "\"tty\":\"pts/3\",\"event_type\":\"permission\",\"question\":"
                               "\"Allow Bash: ls?\",\"options\":[{\"label\":\"Yes\",\"action\":"
                               "\"approve\"},{\"label\":\"No\",\"action\":\"dismiss\"}],"
                               "\"tool_name\":\"Bash\",\"ts\":%2}")
                    .arg(id)
                    .arg(now, 0, 'f', 3)
                    .toUtf8());
        }
        state.ResumeTiming();
        benchmark::DoNotOptimize(watcher.poll());
    }
    state.SetItemsProcessed(state.iterations() * files);
}
BENCHMARK(BM_PollBurst)->Arg(1)->Arg(50);

BENCHMARK_MAIN();
