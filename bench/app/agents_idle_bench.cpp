// The agent at rest with work to watch: the built vantle-agent (headless, on
// a port of its own, in a temporary home), 20 fake `claude` agents under the
// real ptw each printing a line a second, and one paired phone receiving
// their live output. Reports the agent's CPU time over the run as a share of
// one core, and its peak resident memory.
//
//   bench_app_agents_idle [agents] [seconds] [silent]
//
// Defaults: 20 agents, 60 seconds. With "silent" the agents print nothing
// after their first line: the agent's cost with no output to carry. The agent run is VANTLE_AGENT
// when set (to measure another build), else the one built beside this bench. Exits non-zero when
// the setup fails.

#include "support/agent_bench_home.h"
#include "support/agent_pairing.h"
#include "support/process_probe.h"
#include "support/pty_harness.h"
#include "support/test_phone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <vector>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

const char* const kFakeClaude = R"(#!/usr/bin/python3
import os, time
n = 0
while True:
    n += 1
    os.write(1, b"working on step %d of the plan\r\n" % n)
    time.sleep(1)
)";

const char* const kSilentClaude = R"(#!/usr/bin/python3
import os, time
os.write(1, b"working on step 1 of the plan\r\n")
while True:
    time.sleep(3600)
)";

void pump(std::chrono::milliseconds time, std::vector<std::unique_ptr<PtyHarness>>& terminals) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (auto& terminal : terminals)
            terminal->drain();
    }
}

int fail(const char* what) {
    std::fprintf(stderr, "bench_app_agents_idle: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int agents = argc > 1 ? std::atoi(argv[1]) : 20;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
    const bool silent = argc > 3 && QByteArray(argv[3]) == "silent";

    QTemporaryDir home;
    if (!home.isValid())
        return fail("no temporary folder");
    useBenchHome(home);
    const quint16 port = freeAgentPort();
    QProcess agent;
    agent.setStandardOutputFile(QProcess::nullDevice());
    const QString agentPath = qEnvironmentVariableIsSet("VANTLE_AGENT")
                                  ? qEnvironmentVariable("VANTLE_AGENT")
                                  : QStringLiteral(VANTLE_AGENT_PATH);
    agent.start(agentPath, {"--headless", "--port", QString::number(port)});
    if (!agent.waitForStarted(10000))
        return fail("vantle-agent did not start");

    const QString fake = home.path() + "/claude";
    {
        QFile file(fake);
        if (!file.open(QIODevice::WriteOnly))
            return fail("cannot write the fake agent");
        file.write(silent ? kSilentClaude : kFakeClaude);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    std::vector<std::unique_ptr<PtyHarness>> terminals;
    QElapsedTimer sinceSpawn;
    sinceSpawn.start();
    for (int i = 0; i < agents; ++i) {
        const QString folder = home.path() + QStringLiteral("/project-%1").arg(i);
        QDir().mkpath(folder);
        auto terminal = std::make_unique<PtyHarness>();
        PtySpawnOptions spawn;
        spawn.program = PTW_PATH;
        spawn.args = {fake.toStdString()};
        spawn.cwd = folder.toStdString();
        if (!terminal->spawn(spawn))
            return fail("ptw did not start");
        terminals.push_back(std::move(terminal));
    }

    TestPhone phone;
    if (!pairWithAgent(phone, home.path(), port, [&] { pump(100ms, terminals); }))
        return fail("the phone could not pair");

    // Every wrapped agent listed, then its output asked for (which makes it live).
    QSet<QString> asked;
    QElapsedTimer waiting;
    waiting.start();
    while (asked.size() < agents && waiting.elapsed() < 60000) {
        pump(50ms, terminals);
        while (auto message = phone.next(1ms)) {
            if (message->type != "session_list" && message->type != "session_update")
                continue;
            for (const auto& entry : message->payload.value("sessions").toArray()) {
                const QJsonObject session = entry.toObject();
                if (!session.value("workingDirectory").toString().startsWith(home.path()))
                    continue;
                const QString id = session.value("id").toString();
                if (asked.contains(id))
                    continue;
                asked.insert(id);
                phone.send("history_request", {{"sessionID", id}, {"maxLines", 50}});
            }
        }
    }
    if (asked.size() < agents)
        return fail("not every agent was listed");
    pump(2s, terminals);
    while (phone.next(1ms)) {
    }

    const qint64 pid = agent.processId();
    const double cpuBefore = processCpuSeconds(pid);
    QElapsedTimer run;
    run.start();
    int chunks = 0;
    int announced = 0; // sessions newly found during the run: none start in it
    qint64 lines = 0;
    QHash<QString, std::pair<qint64, qint64>> sequences; // first and last seen
    const qint64 end = qint64(seconds) * 1000;
    qint64 lastHeartbeat = 0;
    while (run.elapsed() < end) {
        // As a real phone does, or the server drops the connection as silent.
        if (run.elapsed() - lastHeartbeat >= 10000) {
            phone.send("heartbeat", {});
            lastHeartbeat = run.elapsed();
        }
        pump(20ms, terminals);
        while (auto message = phone.next(1ms)) {
            if (message->type == "session_update")
                ++announced;
            if (message->type != "output_chunk")
                continue;
            ++chunks;
            const QString id = message->payload.value("sessionID").toString();
            const qint64 sequence = message->payload.value("sequence").toInteger();
            auto& seen = sequences[id];
            if (seen.first == 0)
                seen.first = sequence;
            seen.second = std::max(seen.second, sequence);
            lines += QByteArray::fromBase64(message->payload.value("data").toString().toLatin1())
                         .count("step");
        }
    }
    qint64 numbered = 0;
    for (const auto& seen : sequences)
        numbered += seen.second - seen.first + 1;
    const double wall = run.elapsed() / 1000.0;
    const double cpu = processCpuSeconds(pid) - cpuBefore;

    std::printf("agents: %d, run: %.1f s, output chunks received: %d of %lld numbered, "
                "agent lines in them: %lld, sessions heard from: %lld\n",
                agents, wall, chunks, static_cast<long long>(numbered),
                static_cast<long long>(lines), static_cast<long long>(sequences.size()));
    qint64 printed = 0;
    for (auto& terminal : terminals) {
        const std::string& out = terminal->output();
        for (size_t at = out.find("step"); at != std::string::npos; at = out.find("step", at + 1))
            ++printed;
    }
    // Each agent was listed to the phone and made live before the run; an
    // update names only a session found anew, so none is due during it.
    std::printf("sessions listed to the phone and live: %lld of %d; newly found during the run: "
                "%d\n",
                static_cast<long long>(asked.size()), agents, announced);
    std::printf("lines the agents printed since they started: %lld in %.1f s\n",
                static_cast<long long>(printed), sinceSpawn.elapsed() / 1000.0);
    std::printf("vantle-agent CPU: %.2f s = %.2f%% of one core\n", cpu, 100.0 * cpu / wall);
    std::printf("vantle-agent peak RSS: %.1f MiB (now %.1f MiB)\n",
                processStatusKiB(pid, "VmHWM:") / 1024.0, processStatusKiB(pid, "VmRSS:") / 1024.0);

    agent.terminate();
    agent.waitForFinished(10000);
    return 0;
}
