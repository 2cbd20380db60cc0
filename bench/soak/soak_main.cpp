// The soak: the built vantle-agent (headless, in a temporary home of its own
// with a tmux server of its own) for a long while under everything at once:
// about 20 fake agents under ptw that come and go every few seconds, 3 phones
// on the local port and 2 behind a relay that connect, pair, ask for history,
// a chat and a search and leave, the relay dropped 100 times in a full run,
// and hook events throughout. It samples the agent's memory, descriptors and
// CPU every 10 s and checks that no numbered line, chat message or state
// change was lost at the local phones, and that the hook script starts as
// quickly as on the system's python3.
//
//   vantle_soak [--minutes N] [--quick]
//
// Defaults: 30 minutes; --quick runs 2. Exits non-zero when anything was lost,
// the hook script starts slowly or the agent died; the temporary home is then
// kept for a look.

#include "soak_interpreter.h"
#include "soak_ledger.h"
#include "soak_phones.h"
#include "soak_sessions.h"

#include "platform/app_paths.h"
#include "platform/user_defaults.h"
#include "support/agent_bench_home.h"
#include "support/process_probe.h"
#include "support/test_relay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

using namespace vantle;
using namespace vantle::soak;

namespace {

struct Sample {
    double at = 0; // seconds into the run
    qint64 rssKiB = 0;
    qint64 anonKiB = 0; // the part of RSS no file backs: the heap, stacks
    int descriptors = 0;
    double cpu = 0;
};

Sample sample(qint64 pid, double at) {
    return {at, processStatusKiB(pid, "VmRSS:"), processStatusKiB(pid, "RssAnon:"),
            processOpenDescriptors(pid), processCpuSeconds(pid)};
}

std::optional<QString> pairingCode() {
    QFile file(AppPaths::supportDirectory() + "/pairing.json");
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString code = QJsonDocument::fromJson(file.readAll()).object().value("code").toString();
    return code.isEmpty() ? std::nullopt : std::optional(code);
}

bool waitFor(const std::function<bool()>& done, double seconds) {
    const double end = monotonicNow() + seconds;
    while (!done()) {
        if (monotonicNow() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void printLogTail(const QString& path, int count) {
    QList<QByteArray> lines = readFile(path).split('\n');
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    std::printf("\nthe agent's last %lld log lines:\n",
                static_cast<long long>(std::min<qsizetype>(count, lines.size())));
    for (qsizetype i = std::max<qsizetype>(0, lines.size() - count); i < lines.size(); ++i)
        std::printf("  | %s\n", lines[i].left(400).constData());
}

int fail(const char* what) {
    std::fprintf(stderr, "vantle_soak: %s\n", what);
    return 2;
}

void printCheck(const char* name, const Check& check, const char* unit) {
    std::printf("  %-34s %-4s %lld of %lld %s missing\n", name, check.lost > 0 ? "LOST" : "OK",
                static_cast<long long>(check.lost), static_cast<long long>(check.checked), unit);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    double minutes = 30;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--quick")
            minutes = 2;
        else if (arg == "--minutes" && i + 1 < argc)
            minutes = QByteArray(argv[++i]).toDouble();
        else
            return fail("usage: vantle_soak [--minutes N] [--quick]");
    }
    if (minutes <= 0)
        return fail("the run needs a positive number of minutes");

    QTemporaryDir home(QDir::tempPath() + "/vantle-soak-XXXXXX");
    if (!home.isValid())
        return fail("no temporary folder");
    const QString root = QDir(home.path()).canonicalPath();
    qputenv("HOME", root.toUtf8());
    qputenv("XDG_CONFIG_HOME", (root + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (root + "/.local/share").toUtf8());
    qputenv("XDG_CACHE_HOME", (root + "/.cache").toUtf8());
    qputenv("TMUX_TMPDIR", (root + "/tmux").toUtf8());
    qunsetenv("TMUX");
    for (const char* folder : {"/tmux", "/logs", "/work", "/bin"})
        QDir().mkpath(root + folder);
    const QString fakeAgent = root + "/bin/claude";
    if (!QFile::copy(SOAK_FAKE_AGENT, fakeAgent) ||
        !QFile::setPermissions(fakeAgent, QFile::ReadOwner | QFile::ExeOwner))
        return fail("cannot write the fake agent");

    test::TestRelay relay;
    UserDefaults defaults;
    defaults.setString("relayWSURL", relay.url().toString());
    defaults.setBool("vantle.terminalControlEnabled", true); // installs the hook script

    const quint16 port = freeAgentPort();
    QProcess agent;
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.setStandardOutputFile(root + "/agent.log");
    // SOAK_AGENT_WRAPPER (say "heaptrack -o /tmp/agent") runs the agent under a tool.
    QStringList command =
        QString::fromLocal8Bit(qgetenv("SOAK_AGENT_WRAPPER")).split(' ', Qt::SkipEmptyParts);
    command << VANTLE_AGENT_PATH << "--headless"
            << "--port" << QString::number(port);
    agent.start(command.takeFirst(), command);
    if (!agent.waitForStarted(10000))
        return fail("vantle-agent did not start");
    const qint64 pid = agent.processId();
    const auto setUpFailed = [&](const char* what) {
        printLogTail(root + "/agent.log", 40);
        agent.terminate();
        if (!agent.waitForFinished(10000))
            agent.kill();
        return fail(what);
    };
    const QString hook = AppPaths::vantleBinDirectory() + "/vantle-event";
    if (!waitFor([] { return pairingCode().has_value(); }, 30))
        return setUpFailed("no pairing code");
    if (!waitFor([&] { return QFile::exists(hook); }, 30))
        return setUpFailed("the hook script was not installed");
    // Phones that cannot reach it would only show as lost rounds.
    const QByteArray listening =
        "vantle-agent: listening for phones on port " + QByteArray::number(port);
    if (!waitFor([&] { return readFile(root + "/agent.log").contains(listening); }, 60))
        return setUpFailed("the agent did not listen for phones on its port");

    const double begin = monotonicNow();
    const double duration = minutes * 60;
    const double warmUp = std::min(300.0, duration / 4);
    const int drops = std::max(1, int(std::lround(100 * minutes / 30)));
    const double dropInterval = duration / drops;
    std::printf("vantle_soak: %.1f minutes, home %s, agent pid %lld\n", minutes, qPrintable(root),
                static_cast<long long>(pid));
    std::fflush(stdout);

    Tally tally;
    SessionPool sessions(root, PTW_PATH, fakeAgent, 20);
    SoakContext context;
    context.port = port;
    context.relayURL = relay.url();
    context.sessions = &sessions;
    context.tally = &tally;
    context.pairingCode = pairingCode;
    context.relayHasMac = [&relay] { return relay.macConnected(); };
    std::vector<std::unique_ptr<PhoneLoop>> phones;
    for (int i = 0; i < 5; ++i)
        phones.push_back(std::make_unique<PhoneLoop>(i, i >= 3, context));

    std::vector<Sample> samples{sample(pid, 0)};
    int dropped = 0;
    double nextDrop = begin + dropInterval / 2;
    double nextSample = begin + 10;
    double nextApproval = begin;
    bool died = false;
    double now = begin;
    while ((now = monotonicNow()) < begin + duration) {
        {
            // Waits for the sockets' next events, or a short while.
            QEventLoop loop;
            QTimer::singleShot(20, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (agent.state() != QProcess::Running) {
            died = true;
            break;
        }
        sessions.maintain(now);
        // Each judged by the clock after the work before it, which may have taken a while.
        for (auto& phone : phones)
            phone->step(monotonicNow());
        now = monotonicNow();
        if (dropped < drops && now >= nextDrop && relay.macConnected()) {
            relay.dropMac();
            context.lastRelayDropAt = now;
            ++dropped;
            nextDrop += dropInterval;
        }
        // The owner at the console: a new phone through the relay waits for
        // approval, typed there; with none waiting the line does nothing.
        if (now >= nextApproval) {
            agent.write("approve\n");
            nextApproval = now + 1;
        }
        if (now >= nextSample) {
            samples.push_back(sample(pid, now - begin));
            nextSample += 10;
        }
    }
    for (auto& phone : phones)
        phone->finish(monotonicNow());
    // Phones that missed something listen on for their grace.
    const auto inGrace = [&phones] {
        return std::any_of(phones.begin(), phones.end(),
                           [](const auto& phone) { return phone->inGrace(); });
    };
    while (inGrace()) {
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
        for (auto& phone : phones)
            phone->step(monotonicNow());
    }
    died = died || agent.state() != QProcess::Running;
    if (!died)
        samples.push_back(sample(pid, monotonicNow() - begin));

    int hookEvents = 0;
    int chatMessages = 0;
    std::vector<double> hookRuns;
    for (const auto& session : sessions.all())
        for (const AgentNote& note : readNotes(session->log)) {
            hookEvents += note.kind == QLatin1String("state") ? 1 : 0;
            chatMessages += note.kind == QLatin1String("chat") ? 1 : 0;
            if (note.kind == QLatin1String("hook"))
                hookRuns.push_back(note.value.toDouble());
        }
    std::sort(hookRuns.begin(), hookRuns.end());
    const auto hookRun = [&hookRuns](double fraction) {
        return hookRuns.empty() ? 0.0 : hookRuns[size_t(fraction * double(hookRuns.size() - 1))];
    };
    int endedOrStuck = 0;
    for (const auto& session : sessions.all())
        endedOrStuck += session->ended ? 1 : 0;
    const int stuck = endedOrStuck - sessions.endedByThemselves();
    const int running = sessions.running();
    sessions.stopAll(monotonicNow());
    const InterpreterVerdict interpreter = checkHookInterpreter(hook);

    // The report.
    std::printf("\nrun: %.1f min, agent %s\n", (monotonicNow() - begin) / 60,
                died ? "DIED" : "alive to the end");
    std::printf("sessions: %d started, %d ended by themselves, %d stuck and stopped, "
                "%d failed to start\n",
                sessions.started(), sessions.endedByThemselves(), stuck, sessions.failedStarts());
    std::printf("sessions in the agent's last list: %d (running agents of the soak: %d, "
                "each in tmux listed twice)\n",
                tally.lastListed, running);
    for (auto it = tally.lastListedEnded.cbegin(); it != tally.lastListedEnded.cend(); ++it)
        std::printf("  still listed 10 s after their agent ended: %d %s\n", it.value(),
                    qPrintable(it.key()));
    std::printf("phones: %d connections, %d pairings, %d pairing failures, %d history requests, "
                "%d unreadable frames\n",
                tally.connections, tally.pairings, tally.pairingFailures, tally.historyRequests,
                tally.unreadable);
    for (auto it = tally.unreadableWhy.cbegin(); it != tally.unreadableWhy.cend(); ++it)
        std::printf("  unreadable: %d %s\n", it.value(), qPrintable(it.key()));
    for (const QString& frame : tally.unreadableFirst)
        std::printf("    %s\n", qPrintable(frame));
    std::printf("relay: %d of %d drops, %d rounds behind it cut short by a drop, %d history "
                "requests behind it asked again\n",
                dropped, drops, tally.relayInterrupted, tally.relayHistoryAskedAgain);
    std::printf("hook events: %d, chat messages written: %d\n", hookEvents, chatMessages);
    std::printf("hook script runs: %.3f s median, %.3f s for 9 in 10, %.3f s at most\n",
                hookRun(0.5), hookRun(0.9), hookRun(1));
    std::printf("state changes at local phones after: %.2f s on average, p50 %.2f s, "
                "p99 %.2f s, %.2f s at most (%d timed)\n",
                tally.stateLatency.total / std::max(1, tally.stateLatency.count),
                tally.stateLatency.percentile(0.5), tally.stateLatency.percentile(0.99),
                tally.stateLatency.max, tally.stateLatency.count);
    for (const QString& slow : tally.stateLatency.slow)
        std::printf("  slow: %s\n", qPrintable(slow));
    // An agent that finished its work and quit by itself never stopped mid-run.
    QStringList finishedButEnded;
    for (const auto& session : sessions.all()) {
        const QList<AgentNote> notes = readNotes(session->log);
        const bool finished = !notes.isEmpty() && notes.last().kind == QLatin1String("exit");
        bool pushed = false;
        for (const QJsonObject& push : relay.pushes)
            if (push.value("title").toString().endsWith(" stopped mid-run") &&
                context.sessionsByID.value(push.value("sessionID").toString().toUpper()) ==
                    session.get())
                pushed = true;
        if (finished && (tally.endedMidRun.contains(session->name) || pushed))
            finishedButEnded.append(session->name + (pushed ? " (pushed)" : ""));
    }
    int pushesMidRun = 0;
    for (const QJsonObject& push : relay.pushes)
        pushesMidRun += push.value("title").toString().endsWith(" stopped mid-run") ? 1 : 0;
    std::printf("sessions ended: %d by themselves, %d shown \"ended\" (stopped mid-run) at the "
                "phones, %d \"stopped mid-run\" pushes\n",
                sessions.endedByThemselves(), int(tally.endedMidRun.size()), pushesMidRun);
    std::printf("phones that missed something at first and listened on: %d, of which %d got "
                "it all within the grace\n",
                tally.graces, tally.caughtInGrace);
    std::printf("\"running\" at local phones for agents that had ended (another agent's turn "
                "given to the session that held its terminal before): %d\n",
                tally.runningAfterExit);

    const Sample& first = samples.front();
    const Sample& last = samples.back();
    const Sample* warm = &last;
    for (const Sample& s : samples)
        if (s.at >= warmUp) {
            warm = &s;
            break;
        }
    std::printf("\nagent       %8s %8s %8s\n", "start", "warm", "end");
    std::printf("  RSS MiB   %8.1f %8.1f %8.1f\n", first.rssKiB / 1024.0, warm->rssKiB / 1024.0,
                last.rssKiB / 1024.0);
    std::printf("  anon MiB  %8.1f %8.1f %8.1f\n", first.anonKiB / 1024.0, warm->anonKiB / 1024.0,
                last.anonKiB / 1024.0);
    std::printf("  fds       %8d %8d %8d\n", first.descriptors, warm->descriptors,
                last.descriptors);
    std::printf("  CPU: %.1f s over %.1f s (%.1f%% of one core); peak RSS %.1f MiB\n",
                last.cpu - first.cpu, last.at,
                100 * (last.cpu - first.cpu) / std::max(last.at, 1.0),
                processStatusKiB(pid, "VmHWM:") / 1024.0);
    std::printf("\n  %8s %9s %9s %5s %8s\n", "min", "RSS MiB", "anon MiB", "fds", "CPU s");
    const auto row = [](const Sample& s) {
        std::printf("  %8.1f %9.1f %9.1f %5d %8.1f\n", s.at / 60, s.rssKiB / 1024.0,
                    s.anonKiB / 1024.0, s.descriptors, s.cpu);
    };
    const size_t stride = std::max<size_t>(1, samples.size() / 12);
    for (size_t i = 0; i < samples.size(); i += stride)
        row(samples[i]);
    if ((samples.size() - 1) % stride != 0)
        row(last);

    std::printf("\nchecks\n");
    printCheck("numbered lines at local phones", tally.lines, "lines");
    printCheck("output chunks at local phones", tally.chunks, "chunks");
    printCheck("history requests answered", tally.histories, "requests");
    printCheck("chat messages at local phones", tally.chat, "messages");
    printCheck("final states at local phones", tally.states, "states");
    std::printf("    of these %d \"running\" shortly after the turn ended, on its last transcript "
                "writes\n",
                tally.runningFromTranscript);
    printCheck("searches answered", tally.searches, "searches");
    printCheck("rounds behind the relay", tally.relayRounds, "rounds");
    std::printf("  %-34s %-4s %lld of %d agents that finished by themselves\n",
                "finished agents ended mid-run", finishedButEnded.isEmpty() ? "OK" : "FAIL",
                static_cast<long long>(finishedButEnded.size()), sessions.endedByThemselves());
    for (const QString& name : finishedButEnded)
        std::printf("    %s\n", qPrintable(name));
    if (interpreter.system)
        std::printf("  %-34s %-4s %s, the system's python3\n", "hook script's interpreter", "OK",
                    qPrintable(interpreter.interpreter));
    else if (interpreter.interpreter.isEmpty())
        std::printf("  %-34s %-4s none on the script's first line\n", "hook script's interpreter",
                    "SLOW");
    else
        std::printf("  %-34s %-4s %s starts in %.3f s, %s in %.3f s (%.1f s later allowed)\n",
                    "hook script's interpreter", interpreter.slow ? "SLOW" : "OK",
                    qPrintable(interpreter.interpreter), interpreter.startup, kSystemPython,
                    interpreter.systemStartup, kSlowerStartLimit);
    for (const QString& problem : tally.problems)
        std::printf("  - %s\n", qPrintable(problem));

    const bool failed = tally.lines.lost || tally.chunks.lost || tally.histories.lost ||
                        tally.chat.lost || tally.states.lost || tally.searches.lost ||
                        tally.relayRounds.lost || tally.pairingFailures > 0 || interpreter.slow ||
                        !finishedButEnded.isEmpty();
    const bool clean = !died && !failed;
    std::printf("\n%s\n", clean ? "OK: nothing lost" : "FAILED");

    if (agent.state() == QProcess::Running) {
        agent.terminate();
        if (!agent.waitForFinished(10000))
            agent.kill();
    }
    if (!clean) {
        home.setAutoRemove(false);
        // Where the run is all one has (CI), the agent's own last words tell
        // what the checks cannot: whether it listened, met the relay, failed.
        printLogTail(root + "/agent.log", 40);
        std::printf("the home is kept: %s (agent.log, logs/)\n", qPrintable(root));
    }
    return clean ? 0 : 1;
}
