// Load on the local route: a core on 127.0.0.1 and, in a child process, many
// phones that pair, then each ask for a metrics sample at a fixed rate while
// the core broadcasts agent states to all of them. Checks that every request
// is answered, every broadcast arrives and no connection drops, and reports
// the core's memory before and after.
//
//   bench_app_load [phones] [messages per second per phone] [seconds]
//
// Defaults: 50 phones, 20 messages a second each, 30 seconds. Exits non-zero
// when anything was lost or dropped.

#include "app/agent_core.h"
#include "app/agent_core_test_access.h"
#include "link/pairing_store.h"
#include "phone/outbox.h"
#include "protocol/wire_message_types.h"
#include "services/host_system_monitor.h"
#include "support/platform/memory_secret_store.h"
#include "support/coro_test.h"
#include "support/scripted_sources.h"
#include "support/test_phone.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

struct Memory {
    qint64 rssKiB = 0;
    qint64 heapInUseKiB = 0;
};

Memory memoryNow() {
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("VmRSS:"))
                memory.rssKiB = line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    memory.heapInUseKiB = qint64(mallinfo2().uordblks / 1024);
    return memory;
}

void settle(std::chrono::milliseconds time) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < time.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The phones' side, in a process of its own so the core's memory is its own.
int runPhones(const QUrl& url, const QString& code, int phones, int rate, int seconds) {
    std::vector<std::unique_ptr<test::TestPhone>> all;
    for (int i = 0; i < phones; ++i) {
        auto phone = std::make_unique<test::TestPhone>();
        if (!phone->connectTo(url) || !phone->pair(code) || !phone->waitFor("ardenta_state")) {
            std::printf("FAILED to pair phone %d\n", i);
            return 1;
        }
        all.push_back(std::move(phone));
    }
    std::printf("READY\n");
    std::fflush(stdout);

    std::vector<qint64> sent(phones, 0), replies(phones, 0), broadcasts(phones, 0),
        listings(phones, 0), other(phones, 0);
    const auto drain = [&] {
        for (int i = 0; i < phones; ++i) {
            while (all[i]->pendingCount() > 0) {
                const auto message = all[i]->next(0ms);
                if (message && message->type == "system_metrics" && message->sealed)
                    ++replies[i];
                else if (message && message->type == "agent_state" && message->sealed)
                    ++broadcasts[i];
                else if (message && message->type == "session_list")
                    ++listings[i]; // the core's heartbeat
                else
                    ++other[i];
            }
        }
    };

    QElapsedTimer clock;
    clock.start();
    const qint64 periodMs = 1000 / rate;
    qint64 nextTick = 0;
    while (clock.elapsed() < seconds * 1000LL) {
        if (clock.elapsed() >= nextTick) {
            for (int i = 0; i < phones; ++i) {
                all[i]->send("metrics_subscribe", {});
                ++sent[i];
            }
            nextTick += periodMs;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        drain();
    }
    // Let the last replies and broadcasts come in.
    QElapsedTimer quiet;
    quiet.start();
    while (quiet.elapsed() < 3000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        drain();
    }
    int dropped = 0;
    for (const auto& phone : all)
        dropped += phone->isConnected() ? 0 : 1;
    qint64 totalSent = 0, totalReplies = 0, minBroadcasts = -1, maxBroadcasts = 0, totalOther = 0;
    for (int i = 0; i < phones; ++i) {
        totalSent += sent[i];
        totalReplies += replies[i];
        totalOther += other[i];
        minBroadcasts = minBroadcasts < 0 ? broadcasts[i] : std::min(minBroadcasts, broadcasts[i]);
        maxBroadcasts = std::max(maxBroadcasts, broadcasts[i]);
    }
    std::printf("RESULT sent=%lld replies=%lld broadcastsMin=%lld broadcastsMax=%lld other=%lld "
                "dropped=%d\n",
                (long long)totalSent, (long long)totalReplies, (long long)minBroadcasts,
                (long long)maxBroadcasts, (long long)totalOther, dropped);
    std::fflush(stdout);
    // The phones stay until the core has stopped counting dropped connections.
    char line[16];
    [[maybe_unused]] const char* bye = std::fgets(line, sizeof line, stdin);
    for (auto& phone : all)
        phone->close();
    settle(500ms);
    return 0;
}

int runCore(int phones, int rate, int seconds) {
    QTemporaryDir home;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        qputenv(name, home.path().toUtf8());

    PairingStore store;
    AgentCore::Options options;
    options.localPort = 0;
    options.secrets = std::make_shared<MemorySecretStore>();
    options.pairingStore = &store;
    // No sessions: what else runs on the machine (other users' agents, a
    // test beside the run) would send the phones messages the count does not expect.
    test::ScriptedSources noSessions;
    options.discoverySources = noSessions.sources();
    AgentCore core(std::move(options));
    AgentCoreTestAccess inside(core);
    if (!test::waitUntil(
            [&] { return inside.identityStore() && inside.localServer().isListening(); })) {
        std::printf("core did not start\n");
        return 1;
    }
    settle(300ms);
    const Memory idle = memoryNow();

    qint64 lowestCount = 0;
    qint64 disconnects = 0;
    bool measuring = false;
    QObject::connect(&core, &AgentCore::changed, [&](AgentCore::Field field) {
        if (field != AgentCore::Field::connectedDevices || !measuring)
            return;
        if (inside.connectedDevices() < lowestCount) {
            ++disconnects;
            lowestCount = inside.connectedDevices();
        }
    });

    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--phones", QStringLiteral("ws://127.0.0.1:%1").arg(inside.localServer().serverPort()),
         store.code(), QString::number(phones), QString::number(rate), QString::number(seconds)});
    QByteArray output;
    const auto readLine = [&](const QByteArray& prefix, std::chrono::milliseconds limit) {
        QByteArray found;
        test::waitUntil(
            [&] {
                output += child.readAllStandardOutput();
                for (const QByteArray& line : output.split('\n'))
                    if (line.startsWith(prefix))
                        found = line;
                return !found.isEmpty() || child.state() == QProcess::NotRunning;
            },
            limit);
        return found;
    };
    if (readLine("READY", 120s).isEmpty()) {
        std::printf("phones did not pair:\n%s\n", output.constData());
        return 1;
    }
    settle(300ms);
    const Memory paired = memoryNow();
    lowestCount = inside.connectedDevices();
    measuring = true;

    // Broadcasts every 100 ms while the phones talk.
    qint64 broadcastsSent = 0;
    WireAgentState state;
    state.sessionID = QUuid::createUuid();
    state.state = QStringLiteral("running");
    state.status = QStringLiteral("Working\u2026");
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        inside.outbox().broadcast(state, QString(WireType::agentState));
        ++broadcastsSent;
    });
    ticker.start(100);
    QElapsedTimer run;
    run.start();
    test::waitUntil([&] { return run.elapsed() >= seconds * 1000LL; },
                    std::chrono::seconds(seconds + 5));
    ticker.stop();
    const Memory loaded = memoryNow();
    const QByteArray result = readLine("RESULT", 60s);
    measuring = false;
    child.write("bye\n");
    test::waitUntil([&] { return inside.connectedDevices() == 0; }, 10s);
    settle(1s);
    const Memory after = memoryNow();
    child.waitForFinished(5000);

    std::printf("%s\n", result.constData());
    std::printf("broadcasts sent=%lld, connection drops during the run=%lld\n",
                (long long)broadcastsSent, (long long)disconnects);
    std::printf("core memory (RSS / heap in use, KiB): idle %lld / %lld, paired %lld / %lld, "
                "after load %lld / %lld, phones gone %lld / %lld\n",
                (long long)idle.rssKiB, (long long)idle.heapInUseKiB, (long long)paired.rssKiB,
                (long long)paired.heapInUseKiB, (long long)loaded.rssKiB,
                (long long)loaded.heapInUseKiB, (long long)after.rssKiB,
                (long long)after.heapInUseKiB);

    qint64 sent = 0, replies = 0, minB = 0, maxB = 0, other = 0, dropped = 0;
    std::sscanf(result.constData(),
                "RESULT sent=%lld replies=%lld broadcastsMin=%lld broadcastsMax=%lld other=%lld "
                "dropped=%lld",
                (long long*)&sent, (long long*)&replies, (long long*)&minB, (long long*)&maxB,
                (long long*)&other, (long long*)&dropped);
    // Besides the answers, the core sends every paired phone a sample of its
    // own every few seconds: each request answered, and no more than those.
    const qint64 periodicSamples =
        qint64(phones) * (std::chrono::seconds(seconds) / HostSystemMonitor::kSamplePeriod + 2);
    const bool ok = !result.isEmpty() && sent > 0 && replies >= sent &&
                    replies - sent <= periodicSamples && minB == broadcastsSent &&
                    maxB == broadcastsSent && other == 0 && dropped == 0 && disconnects == 0;
    std::printf("%s\n", ok ? "OK: nothing lost, no connection dropped" : "FAILED");
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("AVAHI_COMPAT_NOWARN", "1");
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 7 && args[1] == "--phones")
        return runPhones(QUrl(args[2]), args[3], args[4].toInt(), args[5].toInt(), args[6].toInt());
    const int phones = args.size() > 1 ? args[1].toInt() : 50;
    const int rate = args.size() > 2 ? args[2].toInt() : 20;
    const int seconds = args.size() > 3 ? args[3].toInt() : 30;
    return runCore(phones, rate, seconds);
}
