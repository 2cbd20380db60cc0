// How soon the agent answers through hostile output: the built agent
// (headless, its own port and temporary home) follows the hostile writer of
// the road tests under the real ptw, in a user's terminal that it and a
// paired phone resize at random while the phone asks for history, as the
// hostile road test does; after every move the phone asks for the session
// list. The road test only fails a main thread held; the figures are here.
//
// Per run (a seed at a range of sizes): the session list's answer time at the
// phone (behind the flood's output already on its way) and by the agent (its
// answer's stamp), median / 99th / slowest; the main thread's longest answer
// to a watch of its own, on the clock and less the waits for a CPU; the
// agent's peak memory. Ranges: terminals up to 80x24, up to 300x500 (the road
// test's) and up to 3000x5000; the odd empty, negative and largest size in
// each.
//
//   bench_app_hostile_answers [--seconds N] [--agent PATH] [SEED...]
//
// Defaults: 30 s a run, this build's vantle-agent, seeds 1836372854 and
// 3590402484 (runs that once answered past a second on a loaded machine).
// Run it in a PID namespace of its own, or the agent lists every agent on the
// machine:  unshare --pid --fork --mount-proc bench_app_hostile_answers
// Exits non-zero when a run could not be set up or an answer never came.

#include "app/hostile_terminal.h"
#include "support/agent_bench_home.h"
#include "support/agent_pairing.h"
#include "support/main_thread_watch.h"
#include "support/process_probe.h"
#include "support/test_phone.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

using Milliseconds = std::chrono::milliseconds;

struct Range {
    const char* name;
    int cols;
    int rows;
};
constexpr Range kRanges[] = {{"80x24", 80, 24}, {"300x500", 300, 500}, {"3000x5000", 3000, 5000}};

struct Spread {
    qint64 median = 0, p99 = 0, slowest = 0;
};
Spread spreadOf(std::vector<qint64> times) {
    if (times.empty())
        return {};
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100], times.back()};
}

struct Run {
    int moves = 0;
    std::vector<qint64> atPhone, byAgent;
    MainThreadWatch::Figures mainThread;
    qint64 peakKiB = 0;
};

// One run; empty when it could not be set up, with the reason in `why`.
std::optional<Run> runOnce(const QString& agentProgram, quint64 seed, const Range& range,
                           int seconds, QString* why) {
    BenchAgent started;
    if (*why = started.start(agentProgram); !why->isEmpty())
        return std::nullopt;
    const auto stopAgent = qScopeGuard([&] {
        started.process.terminate();
        if (!started.process.waitForFinished(60000))
            started.process.kill();
        started.process.waitForFinished();
    });
    const QString folder = QDir(started.home.path()).canonicalPath() + "/work";
    QDir().mkpath(folder);
    if (!QFile::link(QStringLiteral(HOSTILE_WRITER_PATH), folder + "/claude")) {
        *why = QStringLiteral("cannot link the hostile writer");
        return std::nullopt;
    }
    OuterTerminal outer;
    if (!outer.start({(folder + "/claude").toStdString(), "random", std::to_string(seed)}, folder,
                     24, 80)) {
        *why = QString::fromStdString(outer.error());
        return std::nullopt;
    }
    const auto wait = [](Milliseconds time) {
        QElapsedTimer timer;
        timer.start();
        do
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        while (timer.elapsed() < time.count());
    };
    TestPhone phone;
    if (!pairWithAgent(phone, started.home.path(), started.port, [&] { wait(100ms); })) {
        *why = QStringLiteral("the phone could not pair");
        return std::nullopt;
    }
    // The phone reads all along: one that stops reading during the flood is
    // behind by more than a phone may be, and is closed.
    QString sessionID;
    QElapsedTimer listing;
    listing.start();
    while (sessionID.isEmpty() && listing.elapsed() < 60000)
        if (const auto message = phone.next(200ms); message && message->type == "session_list")
            for (const auto& entry : message->payload.value("sessions").toArray())
                if (entry.toObject().value("workingDirectory").toString() == folder)
                    sessionID = entry.toObject().value("id").toString();
    if (sessionID.isEmpty()) {
        *why = QStringLiteral("the session was never listed");
        return std::nullopt;
    }
    phone.send("history_request", {{"sessionID", sessionID}, {"maxLines", 500}});

    const qint64 pid = started.process.processId();
    MainThreadWatch watch(started.port, pid);
    std::mt19937_64 random(seed);
    Run run;
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < seconds * 1000) {
        if (!hostileMove(random, outer, phone, sessionID, range.cols, range.rows)) {
            *why = QStringLiteral("the terminal could not be resized");
            return std::nullopt;
        }
        ++run.moves;
        phone.takeFrames(); // output that came before is not the answer
        QElapsedTimer answering;
        answering.start();
        const qint64 sent = QDateTime::currentMSecsSinceEpoch();
        phone.send("session_list_req", {});
        std::optional<double> stamped;
        while (!stamped && answering.elapsed() < 30000)
            if (const auto message = phone.next(200ms); message && message->type == "session_list")
                stamped = message->envelope.value("ts").toDouble();
        if (!stamped) {
            *why =
                QStringLiteral("no session list within 30 s, %1 s into the run; the phone is %2, "
                               "the agent %3")
                    .arg(running.elapsed() / 1000)
                    .arg(phone.isConnected() ? "connected" : "closed")
                    .arg(started.process.state() == QProcess::Running ? "runs" : "ended");
            return std::nullopt;
        }
        run.atPhone.push_back(answering.elapsed());
        run.byAgent.push_back(std::max<qint64>(0, qint64(*stamped * 1000) - sent));
    }
    run.mainThread = watch.figures();
    run.peakKiB = processStatusKiB(pid, "VmHWM:");
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int seconds = 30;
    QString agentProgram = QStringLiteral(VANTLE_AGENT_PATH);
    std::vector<quint64> seeds;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc)
            seconds = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--agent" && i + 1 < argc)
            agentProgram = QString::fromLocal8Bit(argv[++i]);
        else
            seeds.push_back(arg.toULongLong());
    }
    if (seeds.empty())
        seeds = {1836372854, 3590402484};

    std::printf("%s, %d s a run\n", qPrintable(agentProgram), seconds);
    std::printf("%-11s %-9s %5s | %-20s | %-20s | %-22s | %7s\n", "seed", "sizes", "lists",
                "at phone p50/p99/max", "by agent p50/p99/max", "main thread clock/held",
                "peak MB");
    int failed = 0;
    for (const quint64 seed : seeds)
        for (const Range& range : kRanges) {
            QString why;
            const auto run = runOnce(agentProgram, seed, range, seconds, &why);
            if (!run) {
                std::printf("%-11llu %-9s failed: %s\n", static_cast<unsigned long long>(seed),
                            range.name, qPrintable(why));
                ++failed;
                continue;
            }
            const Spread phone = spreadOf(run->atPhone);
            const Spread agent = spreadOf(run->byAgent);
            std::printf(
                "%-11llu %-9s %5zu | %5lld %6lld %7lld | %5lld %6lld %7lld | %8lld %13lld | "
                "%7lld\n",
                static_cast<unsigned long long>(seed), range.name, run->atPhone.size(),
                phone.median, phone.p99, phone.slowest, agent.median, agent.p99, agent.slowest,
                static_cast<long long>(run->mainThread.longest.count()),
                static_cast<long long>(run->mainThread.longestHeld.count()), run->peakKiB / 1024);
            std::fflush(stdout);
        }
    return failed == 0 ? 0 : 1;
}
