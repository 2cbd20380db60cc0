// Finding a Codex session's rollout in a dated tree of 10,000 rollout files:
// the first call builds the index (cold), later calls refresh it (warm, the
// cost every state pass and tailer tick pays), also while a live session writes
// its rollout between calls. Aim: a warm call under 1 ms. The folders get the
// times of their newest file, as in a real history.
// Also an OpenCode chat of 5,000 parts read from a real database.
#include "transcripts/codex_rollouts.h"
#include "transcripts/open_code_database.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/time.h>

namespace {

using namespace vantle;

constexpr qint64 kBase = 1'772'366'400;

QString rolloutTree() {
    static QTemporaryDir dir;
    static bool made = false;
    const QString root = dir.filePath("sessions");
    if (made)
        return root;
    made = true;
    QHash<QString, qint64> lastInFolder;
    for (int i = 0; i < 10'000; ++i) {
        const QString folder = QStringLiteral("%1/2026/%2/%3")
                                   .arg(root)
                                   .arg(1 + i / 900, 2, 10, QChar('0'))
                                   .arg(1 + (i / 30) % 30, 2, 10, QChar('0'));
        QDir().mkpath(folder);
        QFile file(folder + QStringLiteral("/rollout-%1.jsonl").arg(i));
        file.open(QIODevice::WriteOnly);
        const QString ts =
            QDateTime::fromSecsSinceEpoch(kBase + i * 60, Qt::UTC).toString(Qt::ISODate);
        file.write(QStringLiteral("{\"type\":\"session_meta\",\"payload\":{\"cwd\":\"/work/p%1\","
                                  "\"timestamp\":\"%2\"}}\n")
                       .arg(i % 7)
                       .arg(ts)
                       .toUtf8());
        file.setFileTime(QDateTime::fromSecsSinceEpoch(kBase + i * 60),
                         QFileDevice::FileModificationTime);
        lastInFolder[folder] = kBase + i * 60;
    }
    for (auto it = lastInFolder.cbegin(); it != lastInFolder.cend(); ++it) {
        const timeval times[2] = {{time_t(it.value()), 0}, {time_t(it.value()), 0}};
        utimes(QFile::encodeName(it.key()).constData(), times);
    }
    return root;
}

QString newestRollout() {
    return rolloutTree() + QStringLiteral("/2026/12/04/rollout-9999.jsonl");
}

void BM_RolloutLookupCold(benchmark::State& state) {
    const QString root = rolloutTree();
    int round = 0;
    for (auto _ : state) {
        // A new spelling of the root is a new index.
        const QString fresh = root + QStringLiteral("/.").repeated(++round);
        benchmark::DoNotOptimize(
            CodexRollouts::rollout("/work/p3", double(kBase + 9'990 * 60), fresh));
    }
}
BENCHMARK(BM_RolloutLookupCold)->Unit(benchmark::kMicrosecond)->Iterations(3);

void BM_RolloutLookupWarm(benchmark::State& state) {
    const QString root = rolloutTree();
    CodexRollouts::rollout("/work/p3", double(kBase + 9'990 * 60), root);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            CodexRollouts::rollout("/work/p3", double(kBase + 9'990 * 60), root));
}
BENCHMARK(BM_RolloutLookupWarm)->Unit(benchmark::kMicrosecond);

// The live session's rollout grows between calls (the write is not timed).
void BM_RolloutLookupWarmWhileWritten(benchmark::State& state) {
    const QString root = rolloutTree();
    QFile live(newestRollout());
    live.open(QIODevice::Append);
    CodexRollouts::rollout("/work/p3", double(kBase + 9'990 * 60), root);
    for (auto _ : state) {
        state.PauseTiming();
        live.write("{\"type\":\"response_item\",\"payload\":{}}\n");
        live.flush();
        state.ResumeTiming();
        benchmark::DoNotOptimize(
            CodexRollouts::rollout("/work/p3", double(kBase + 9'990 * 60), root));
    }
}
BENCHMARK(BM_RolloutLookupWarmWhileWritten)->Unit(benchmark::kMicrosecond);

QString openCodeDatabase() {
    static QTemporaryDir dir;
    const QString path = dir.filePath("opencode.db");
    if (QFile::exists(path))
        return path;
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(path).constData(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data "
                 "TEXT); CREATE TABLE part (id TEXT, message_id TEXT, session_id TEXT, "
                 "time_created INTEGER, data TEXT); BEGIN;",
                 nullptr, nullptr, nullptr);
    for (int m = 0; m < 1000; ++m) {
        const QByteArray role = m % 2 ? "assistant" : "user";
        const QByteArray sql = "INSERT INTO message VALUES ('m" + QByteArray::number(m) +
                               "', 's', " + QByteArray::number(m) + ", '{\"role\":\"" + role +
                               "\"}');";
        sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        for (int p = 0; p < 5; ++p) {
            const QByteArray data =
                p % 2
                    ? R"({"type":"tool","tool":"bash","state":{"status":"completed","input":{"command":"make"},"output":")" +
                          QByteArray(400, 'o') + "\"}}"
                    : R"({"type":"text","text":")" + QByteArray(300, 't') + "\"}";
            const QByteArray part = "INSERT INTO part VALUES ('p', 'm" + QByteArray::number(m) +
                                    "', 's', " + QByteArray::number(m * 5 + p) + ", '" + data +
                                    "');";
            sqlite3_exec(db, part.constData(), nullptr, nullptr, nullptr);
        }
    }
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return path;
}

void BM_OpenCodeTranscript5000Parts(benchmark::State& state) {
    const QString path = openCodeDatabase();
    for (auto _ : state)
        benchmark::DoNotOptimize(OpenCodeDatabase::transcript("s", path));
}
BENCHMARK(BM_OpenCodeTranscript5000Parts)->Unit(benchmark::kMillisecond);

} // namespace
