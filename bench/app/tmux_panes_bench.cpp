// What idle agent panes in a real tmux cost while a phone is connected: the
// built vantle-agent (headless, on a port of its own, in a temporary home
// with a tmux server of its own), N fake `claude` agents each idle in a pane
// of that server, and one paired phone. Reports, over the run, the CPU time
// of the agent, of the programs it started (tmux clients, git: collected by it, so
// counted as its children's time) and of the tmux server, each and together,
// as a share of one core.
//
//   bench_app_tmux_panes [idle|piped|others|list] [panes] [seconds] [others]
//
// idle: the phone is connected and watches nothing. piped: each pane already
// has a pipe of the user's (so the agent cannot pipe it), and the phone asks
// for every session's output. others: idle, with as many other agent
// sessions on the machine, each idle on a terminal of its own (outside tmux)
// in a git repository of its own, as on a machine where many agents run.
// list: each pane runs a plain shell with one child (two processes a pane,
// so 2,000 panes make 4,000 processes), and the phone, once every pane is
// listed, measures the session list's round trip ("session_list_req" to
// "session_list", 20 times) and the agent's main-thread time while idle.
// The server carries a user's after-list-panes and after-capture-pane hooks,
// whose runs are counted: from the agent's start to the run, and during it.
// Defaults: idle, 10 panes, 20 seconds, 100 others. The agent
// run is VANTLE_AGENT when set (to measure another build), else the one built
// beside this bench. Exits non-zero when the setup fails.

#include "support/agent_bench_home.h"
#include "support/agent_pairing.h"
#include "support/process_probe.h"
#include "support/test_phone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <cstdio>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Draws a prompt once and waits for input that never comes.
const char* const kIdleClaude = R"(#!/usr/bin/python3
import os, sys
os.write(1, b"\x1b[2J\x1b[H Claude Code\r\n\r\n> \r\n\r\n  ? for shortcuts\r\n")
sys.stdin.read()
)";

// Starts one idle agent per folder, each on a pseudo-terminal of its own,
// and ends them when its input closes.
const char* const kOtherSessions = R"(#!/usr/bin/python3
import os, pty, signal, sys
agent, folders = sys.argv[1], sys.argv[2:]
children, masters = [], []
for folder in folders:
    pid, master = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execv(agent, [agent])
    children.append(pid)
    masters.append(master)
print("ready", flush=True)
sys.stdin.read()
for pid in children:
    os.kill(pid, signal.SIGTERM)
for pid in children:
    os.waitpid(pid, 0)
)";

int fail(const char* what) {
    std::fprintf(stderr, "bench_app_tmux_panes: %s\n", what);
    return 1;
}

void pump(std::chrono::milliseconds time) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < time.count())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

QString tmux(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("/usr/bin/tmux"), args);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// utime and stime, or with `children` cutime and cstime, in seconds; of the
// main thread alone with `mainThread`.
double cpuSeconds(qint64 pid, bool children, bool mainThread = false) {
    QFile stat(mainThread ? QStringLiteral("/proc/%1/task/%1/stat").arg(pid)
                          : QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    const int first = children ? 13 : 11;
    const double ticks =
        double(fields.value(first).toLongLong() + fields.value(first + 1).toLongLong());
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The runs of each counted hook so far, in its log.
QMap<QString, int> hookRuns(const QString& log) {
    QMap<QString, int> runs;
    QFile file(log);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                runs[QString::fromUtf8(line)] += 1;
    return runs;
}

// The runs so far, once every run begun has logged: a listing of our own
// runs its hook after the others (and is not counted).
QMap<QString, int> flushedHookRuns(const QString& log) {
    const int listed = hookRuns(log).value("after-list-panes");
    tmux({"list-panes"});
    QElapsedTimer waiting;
    waiting.start();
    QMap<QString, int> runs = hookRuns(log);
    while (runs.value("after-list-panes") <= listed && waiting.elapsed() < 10000) {
        pump(20ms);
        runs = hookRuns(log);
    }
    runs["after-list-panes"] -= 1;
    return runs;
}

// The runs so far, once none has come for a few seconds: asked without a
// command of our own, which would wake the server as the run begins.
QMap<QString, int> quietHookRuns(const QString& log) {
    QMap<QString, int> runs = hookRuns(log);
    QElapsedTimer quiet, waiting;
    quiet.start();
    waiting.start();
    while (quiet.elapsed() < 3000 && waiting.elapsed() < 30000) {
        pump(100ms);
        if (const QMap<QString, int> now = hookRuns(log); now != runs) {
            runs = now;
            quiet.restart();
        }
    }
    return runs;
}

bool hasChildren(qint64 pid) {
    const QStringList threads =
        QDir(QStringLiteral("/proc/%1/task").arg(pid)).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& thread : threads) {
        QFile children(QStringLiteral("/proc/%1/task/%2/children").arg(pid).arg(thread));
        if (children.open(QIODevice::ReadOnly) && !children.readAll().trimmed().isEmpty())
            return true;
    }
    return false;
}

// The phone connected and idle for `seconds`, what comes read and dropped;
// the wall time it took.
double stayIdle(TestPhone& phone, int seconds) {
    QElapsedTimer run;
    run.start();
    qint64 lastHeartbeat = 0;
    while (run.elapsed() < qint64(seconds) * 1000) {
        // As a real phone does, or the server drops the connection as silent.
        if (run.elapsed() - lastHeartbeat >= 10000) {
            phone.send("heartbeat", {});
            lastHeartbeat = run.elapsed();
        }
        pump(50ms);
        while (phone.next(1ms)) {
        }
    }
    return run.elapsed() / 1000.0;
}

// The agent's main-thread time while idle, then the session list's round
// trips.
int measureList(TestPhone& phone, qint64 pid, int panes, int seconds) {
    const double mainBefore = cpuSeconds(pid, false, true);
    const double wall = stayIdle(phone, seconds);
    const double mainCpu = cpuSeconds(pid, false, true) - mainBefore;

    constexpr int kAsks = 20;
    QList<double> trips;
    int unanswered = 0;
    int listedSessions = 0;
    for (int ask = 0; ask < kAsks; ++ask) {
        phone.send("heartbeat", {});
        QElapsedTimer trip;
        trip.start();
        phone.send("session_list_req", {});
        bool answered = false;
        while (!answered && trip.elapsed() < 30000) {
            if (auto message = phone.next(20ms); message && message->type == "session_list") {
                answered = true;
                listedSessions = int(message->payload.value("sessions").toArray().size());
            }
        }
        if (!answered) {
            ++unanswered;
            continue;
        }
        trips.append(trip.nsecsElapsed() / 1e6);
        // What the ask set off (metrics, keep-awake) is read before the next.
        pump(200ms);
        while (phone.next(1ms)) {
        }
    }
    std::sort(trips.begin(), trips.end());
    const auto at = [&](double share) {
        return trips.isEmpty() ? -1.0
                               : trips[qMin(trips.size() - 1, qsizetype(share * trips.size()))];
    };
    std::printf("session list, %d panes (%lld processes on the machine), %d sessions listed\n",
                panes,
                static_cast<long long>(QDir("/proc").entryList({"[0-9]*"}, QDir::Dirs).size()),
                listedSessions);
    std::printf("round trip:            p50 %.1f ms, p90 %.1f ms, max %.1f ms, %d of %d unanswered "
                "in 30 s\n",
                at(0.5), at(0.9), trips.isEmpty() ? -1.0 : trips.last(), unanswered, kAsks);
    std::printf("main thread, idle:     %.1f ms a second, %.1f ms a 2 s pass period (%.1f s run)\n",
                1000.0 * mainCpu / wall, 2000.0 * mainCpu / wall, wall);
    return unanswered == kAsks ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray("idle");
    const bool piped = mode == "piped";
    const bool listing = mode == "list";
    const int panes = argc > 2 ? std::atoi(argv[2]) : 10;
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 20;
    const int otherCount = mode == "others" ? (argc > 4 ? std::atoi(argv[4]) : 100) : 0;
    const QString agentPath = qEnvironmentVariableIsSet("VANTLE_AGENT")
                                  ? qEnvironmentVariable("VANTLE_AGENT")
                                  : QStringLiteral(VANTLE_AGENT_PATH);

    QTemporaryDir home;
    if (!home.isValid())
        return fail("no temporary folder");
    useBenchHome(home);
    // The agent and this bench reach the same tmux server, the user's own stays apart.
    const QString tmuxFolder = home.path() + "/tmux";
    QDir().mkpath(tmuxFolder);
    qputenv("TMUX_TMPDIR", tmuxFolder.toUtf8());
    qunsetenv("TMUX");

    const QString fake = home.path() + "/claude";
    const QString spawner = home.path() + "/others";
    for (const auto& [path, text] : {std::pair{fake, kIdleClaude}, {spawner, kOtherSessions}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            return fail("cannot write the fake agent");
        file.write(text);
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The other sessions run before the agent starts, as on a busy machine.
    QProcess others;
    if (otherCount > 0) {
        QStringList folders;
        for (int i = 0; i < otherCount; ++i) {
            const QString folder = home.path() + QStringLiteral("/other-%1").arg(i);
            QDir().mkpath(folder);
            QProcess git;
            git.setWorkingDirectory(folder);
            git.start(QStringLiteral("/usr/bin/git"), {"init", "-q"});
            git.waitForFinished(10000);
            folders.append(folder);
        }
        others.start(spawner, QStringList{fake} + folders);
        if (!others.waitForReadyRead(30000) || !others.readLine().startsWith("ready"))
            return fail("the other sessions did not start");
    }
    const QString paneCommand = listing ? QStringLiteral("sh -c 'sleep 1000000; :'") : fake;
    QStringList batch;
    for (int i = 0; i < panes; ++i) {
        const QString folder = home.path() + QStringLiteral("/project-%1").arg(i);
        QDir().mkpath(folder);
        const QStringList where{"-c", folder, "-x", "120", "-y", "40"};
        if (i == 0) {
            tmux(QStringList{"-f", "/dev/null", "new-session", "-d", "-s", "bench"} + where +
                 QStringList{paneCommand});
            continue;
        }
        // Many windows a run: thousands of runs one by one take minutes.
        if (!batch.isEmpty())
            batch.append(";");
        batch.append({"new-window", "-d", "-t", "bench", "-c", folder, paneCommand});
        if (i % 100 == 0 || i == panes - 1)
            tmux(std::exchange(batch, {}));
    }
    const qint64 server = tmux({"display-message", "-p", "#{pid}"}).toLongLong();
    if (server <= 0)
        return fail("tmux did not start");
    // Its panes go with it however the run ends.
    const auto endServer = qScopeGuard([] { tmux({"kill-server"}); });
    if (piped) {
        const QStringList ids = tmux({"list-panes", "-a", "-F", "#{pane_id}"}).split('\n');
        for (const QString& id : ids)
            tmux({"pipe-pane", "-t", id, "cat > /dev/null"});
    }

    const QString hookLog = home.path() + "/hooks.log";
    for (const QString hook : {"after-list-panes", "after-capture-pane"})
        tmux({"set-hook", "-g", hook, QStringLiteral("run-shell 'echo %1 >> %2'").arg(hook, hookLog)});

    const quint16 port = freeAgentPort();
    QProcess agent;
    agent.setStandardOutputFile(QProcess::nullDevice());
    agent.start(agentPath, {"--headless", "--port", QString::number(port)});
    if (!agent.waitForStarted(10000))
        return fail("vantle-agent did not start");

    TestPhone phone;
    if (!pairWithAgent(phone, home.path(), port, [&] { pump(100ms); }))
        return fail("the phone could not pair");

    // Every pane's agent listed; watched only in the piped run.
    QSet<QString> listed;
    QSet<QString> sessionIds;
    QElapsedTimer waiting;
    waiting.start();
    const qint64 listLimitMs = listing ? 600000 : 60000;
    while (listed.size() < panes + otherCount && waiting.elapsed() < listLimitMs) {
        pump(50ms);
        while (auto message = phone.next(1ms)) {
            if (message->type != "session_list" && message->type != "session_update")
                continue;
            for (const auto& entry : message->payload.value("sessions").toArray()) {
                const QJsonObject session = entry.toObject();
                const QString cwd = session.value("workingDirectory").toString();
                if (!cwd.startsWith(home.path()))
                    continue;
                listed.insert(cwd);
                const QString id = session.value("id").toString();
                if (piped && !sessionIds.contains(id))
                    phone.send("history_request", {{"sessionID", id}, {"maxLines", 50}});
                sessionIds.insert(id);
            }
        }
    }
    if (listed.size() < panes + otherCount)
        return fail("not every agent was listed");
    pump(3s);
    while (phone.next(1ms)) {
    }
    // Start-up's programs (the ptw build, the first git lookups) are over
    // before the run, or their time would count as idle cost.
    QElapsedTimer settling;
    settling.start();
    while (hasChildren(agent.processId()) && settling.elapsed() < 120000)
        pump(100ms);

    if (listing) {
        const int result = measureList(phone, agent.processId(), panes, seconds);
        agent.terminate();
        agent.waitForFinished(10000);
        return result;
    }

    const QMap<QString, int> hooksBefore = quietHookRuns(hookLog);
    const qint64 pid = agent.processId();
    const double agentBefore = cpuSeconds(pid, false);
    const double clientsBefore = cpuSeconds(pid, true);
    const double serverBefore = cpuSeconds(server, false);
    const double wall = stayIdle(phone, seconds);
    const QMap<QString, int> hooksAfter = flushedHookRuns(hookLog);
    const double agentCpu = cpuSeconds(pid, false) - agentBefore;
    const double clientsCpu = cpuSeconds(pid, true) - clientsBefore;
    const double serverCpu = cpuSeconds(server, false) - serverBefore;
    const auto share = [&](double cpu) { return 100.0 * cpu / wall; };

    std::printf("%s, %d panes, %d other sessions, sessions listed: %lld, run: %.1f s\n",
                piped ? "watched user-piped panes" : "idle panes, phone connected", panes,
                otherCount, static_cast<long long>(sessionIds.size()), wall);
    std::printf("vantle-agent:          %6.2f%% of one core\n", share(agentCpu));
    std::printf("programs it ran:       %6.2f%% of one core\n", share(clientsCpu));
    std::printf("tmux server:           %6.2f%% of one core\n", share(serverCpu));
    std::printf("together:              %6.2f%% of one core\n",
                share(agentCpu + clientsCpu + serverCpu));
    for (const QString hook : {"after-list-panes", "after-capture-pane"})
        std::printf("%-22s %d runs before the run (start, phone), %d during it\n",
                    qPrintable(hook + ":"), hooksBefore.value(hook),
                    hooksAfter.value(hook) - hooksBefore.value(hook));

    agent.terminate();
    agent.waitForFinished(10000);
    tmux({"kill-server"});
    if (otherCount > 0) {
        others.closeWriteChannel();
        if (!others.waitForFinished(10000))
            others.kill();
    }
    return 0;
}
