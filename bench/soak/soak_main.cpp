// The soak: the built vantle-agent (headless, in a temporary home of its own
// with a tmux server of its own, and in a PID namespace of its own where it
// may make one, so that it lists the soak's agents alone) for a long while
// under everything at once: about 20 fake agents under ptw that come and go
// every few seconds, 3 phones on the local port and 2 behind a relay that
// connect, pair, ask for history, a chat and a search and leave, the relay
// dropped 100 times in a full run, and hook events throughout. The agent has
// a push token, so its every push decision is a real one.
//
// It judges what a local phone saw: every numbered line once and in order, or
// named in a skip notice; every change of state an agent made, in order,
// none missing, none made up, none after the agent's end, none late. An agent
// that finished by itself is never "ended" (stopped mid-run) by any of its
// entries, in a list or a push, and no entry of it is listed long after it
// ended. Frames a phone cannot open, and memory or descriptors that grow
// steadily over a run of 4 minutes or more, fail it too.
//
//   vantle_soak [--minutes N] [--quick] [--agent PATH]
//
// Defaults: 30 minutes; --quick runs 2; the agent built beside it. Exits
// non-zero when a check fails, the hook script starts slowly or the agent
// died; the temporary home is then kept for a look.

#include "soak_interpreter.h"
#include "soak_ledger.h"
#include "soak_phones.h"
#include "soak_sessions.h"
#include "soak_stream.h"

#include "appinfo/app_paths.h"
#include "appinfo/user_defaults.h"
#include "support/agent_bench_home.h"
#include "support/process_probe.h"
#include "support/test_relay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantle;
using namespace vantle::soak;

namespace {

// Steady growth over a run by more than these fails it.
constexpr double kAnonGrowthLimitMiB = 2;
constexpr double kDescriptorGrowthLimit = 4;

struct Sample {
    double at = 0; // seconds into the run
    qint64 rssKiB = 0;
    qint64 anonKiB = 0; // the part of RSS no file backs: the heap, stacks
    int descriptors = 0; // all but the process records below
    double cpu = 0;
    // The /proc records the agent keeps open between passes, one per process
    // it saw, beyond the processes listed: they follow the processes, so only
    // what outlives them counts.
    int recordsBeyond = 0;
};

Sample sample(qint64 pid, double at) {
    const int all = processOpenDescriptors(pid);
    const int records = processRecordDescriptors(pid);
    return {at,
            processStatusKiB(pid, "VmRSS:"),
            processStatusKiB(pid, "RssAnon:"),
            all - records,
            processCpuSeconds(pid),
            records - listedProcessCount()};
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

// Runs the soak again as the first process of a PID namespace of its own,
// where /proc shows its processes alone: what the agent lists is then the
// soak's. Returns only where no namespace can be made (not root, or no
// unshare), with a word of it.
void enterOwnNamespace(char** argv) {
    if (qEnvironmentVariableIsSet("VANTLE_SOAK_IN_NAMESPACE"))
        return;
    if (::system("timeout 10 unshare --pid --fork --mount-proc true >/dev/null 2>&1") != 0) {
        std::fprintf(stderr, "vantle_soak: no PID namespace of its own here; the agent lists "
                             "every agent on the machine, the soak's told apart by folder\n");
        return;
    }
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return;
    self[length] = 0;
    std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("--pid"),
                            const_cast<char*>("--fork"), const_cast<char*>("--mount-proc"),
                            const_cast<char*>("--kill-child"), self};
    for (char** arg = argv + 1; *arg; ++arg)
        args.push_back(*arg);
    args.push_back(nullptr);
    ::setenv("VANTLE_SOAK_IN_NAMESPACE", "1", 1);
    ::execvp("unshare", args.data());
    ::unsetenv("VANTLE_SOAK_IN_NAMESPACE");
}

// As the namespace's first process the soak inherits every orphan in it (the
// tmux server, the tmux clients it starts without waiting): a parent of its
// own reaps them while the soak runs as its child. Returns in the child,
// true there when the soak has a namespace of its own.
bool reapAsFirstProcess() {
    if (::getpid() != 1)
        return false;
    const pid_t soak = ::fork();
    if (soak < 0 || soak == 0)
        return soak == 0;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == soak)
            ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
        if (ended < 0 && errno != EINTR)
            ::_exit(2);
    }
}

// Whether a figure sampled over the run grows steadily: the medians of the
// three thirds of the samples after the warm-up each above the one before,
// the last by more than `limit`. A third shorter than `kShortestThird` is not
// judged: the agents come and go every half minute or so, and in thirds of
// 20 s (the quick run's) the descriptors rose 72, 75, 80 with every sample
// of the minute between 64 and 80.
constexpr double kShortestThird = 60;
struct Growth {
    double first = 0, middle = 0, last = 0;
    bool judged = false;
    bool steady = false;
    const char* verdict() const { return !judged ? "--" : steady ? "FAIL" : "OK"; }
};
Growth steadyGrowth(const std::vector<Sample>& samples, double warmUp, double duration,
                    const std::function<double(const Sample&)>& figure, double limit) {
    std::vector<double> values;
    for (const Sample& s : samples)
        if (s.at >= warmUp)
            values.push_back(figure(s));
    Growth growth;
    if (values.size() < 6)
        return growth;
    growth.judged = (duration - warmUp) / 3 >= kShortestThird;
    const auto medianOf = [&values](size_t from, size_t to) {
        std::vector<double> part(values.begin() + long(from), values.begin() + long(to));
        std::sort(part.begin(), part.end());
        return part[part.size() / 2];
    };
    const size_t third = values.size() / 3;
    growth.first = medianOf(0, third);
    growth.middle = medianOf(third, values.size() - third);
    growth.last = medianOf(values.size() - third, values.size());
    growth.steady = growth.judged && growth.first < growth.middle &&
                    growth.middle < growth.last && growth.last - growth.first > limit;
    return growth;
}

// The soak session a "[push]" line's key stands for: the agent's own entry
// ("agent:<kind>:<tty>:<folder>") or its tmux pane's ("tmux:<session>:...").
const SoakSession* sessionOfKey(const SessionPool& sessions, const QString& key) {
    for (const auto& session : sessions.all())
        if (key.startsWith("tmux:" + session->name + ':') ||
            key.endsWith(':' + session->folder))
            return session.get();
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    enterOwnNamespace(argv);
    const bool ownNamespace = reapAsFirstProcess();
    QCoreApplication app(argc, argv);
    double minutes = 30;
    QString agentPath = QStringLiteral(VANTLE_AGENT_PATH);
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "--quick")
            minutes = 2;
        else if (arg == "--minutes" && i + 1 < argc)
            minutes = QByteArray(argv[++i]).toDouble();
        else if (arg == "--agent" && i + 1 < argc)
            agentPath = QString::fromLocal8Bit(argv[++i]);
        else
            return fail("usage: vantle_soak [--minutes N] [--quick] [--agent PATH]");
    }
    if (minutes <= 0)
        return fail("the run needs a positive number of minutes");

    QTemporaryDir home(QDir::tempPath() + "/vantle-soak-XXXXXX");
    if (!home.isValid())
        return fail("no temporary folder");
    const QString root = QDir(home.path()).canonicalPath();
    useBenchHome(root);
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
    // As a phone that registered for pushes left it: every push decision is real.
    defaults.setString("push.token", "soak-push-token");

    const quint16 port = freeAgentPort();
    QProcess agent;
    agent.setProcessChannelMode(QProcess::MergedChannels);
    agent.setStandardOutputFile(root + "/agent.log");
    // SOAK_AGENT_WRAPPER (say "heaptrack -o /tmp/agent") runs the agent under a tool.
    QStringList command =
        QString::fromLocal8Bit(qgetenv("SOAK_AGENT_WRAPPER")).split(' ', Qt::SkipEmptyParts);
    command << agentPath << "--headless"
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
    // Caches fill in the first minute: growth after that is what counts.
    const double warmUp = std::min(300.0, std::max(60.0, duration / 4));
    const int drops = std::max(1, int(std::lround(100 * minutes / 30)));
    const double dropInterval = duration / drops;
    std::printf("vantle_soak: %.1f minutes, home %s, agent %s, pid %lld%s\n", minutes,
                qPrintable(root), qPrintable(agentPath), static_cast<long long>(pid),
                ownNamespace ? " in a PID namespace of the soak's own" : "");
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
    context.relaySentBeforeLeftWasRead = [&relay](const QByteArray& frame) {
        return relay.framesBeforeLeftWasRead.contains(frame);
    };
    std::vector<std::unique_ptr<PhoneLoop>> phones;
    for (int i = 0; i < 5; ++i)
        phones.push_back(std::make_unique<PhoneLoop>(i, i >= 3, context));

    std::vector<Sample> samples{sample(pid, 0)};
    int dropped = 0;
    double nextDrop = begin + dropInterval / 2;
    // Often enough that each third's median stands above the churn of
    // sessions coming and going (a figure sways by ten descriptors).
    constexpr double kSampleEvery = 2;
    double nextSample = begin + kSampleEvery;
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
        // approval, typed there with the tag the phone shows (requests come
        // too close together for the bare word).
        if (now >= nextApproval) {
            for (const auto& phone : phones)
                if (const auto tag = phone->tagAwaitingApproval())
                    agent.write("approve " + tag->toUtf8() + "\n");
            nextApproval = now + 1;
        }
        if (now >= nextSample) {
            samples.push_back(sample(pid, now - begin));
            nextSample += kSampleEvery;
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

    // An agent that finished its work and quit by itself never stopped
    // mid-run: not in a list, not in a push decision, through none of its
    // entries. The push decisions are the agent's "[push]" lines; one is sent
    // only while no phone is connected.
    QMap<QString, QStringList> finishedButEnded; // soak session -> how
    for (const QString& name : std::as_const(tally.endedMidRun))
        finishedButEnded[name].append(QStringLiteral("listed \"ended\""));
    static const QRegularExpression pushLine(QStringLiteral("^\\[push\\] state=(\\S+) key=(\\S+)"),
                                             QRegularExpression::MultilineOption);
    int pushDecisions = 0, pushesEnded = 0;
    auto pushes = pushLine.globalMatch(QString::fromUtf8(readFile(root + "/agent.log")));
    while (pushes.hasNext()) {
        const auto match = pushes.next();
        ++pushDecisions;
        if (match.captured(1) != QLatin1String("ended"))
            continue;
        ++pushesEnded;
        const SoakSession* session = sessionOfKey(sessions, match.captured(2));
        if (session && exitedAt(readNotes(session->log)))
            finishedButEnded[session->name].append("\"ended\" push for " + match.captured(2));
    }
    int pushesMidRun = 0;
    for (const QJsonObject& push : relay.pushes) {
        if (!push.value("title").toString().endsWith(" stopped mid-run"))
            continue;
        ++pushesMidRun;
        const SoakSession* session =
            context.sessionsByID.value(push.value("sessionID").toString().toUpper());
        if (session && exitedAt(readNotes(session->log)))
            finishedButEnded[session->name].append(QStringLiteral("\"stopped mid-run\" sent"));
    }

    // The report.
    std::printf("\nrun: %.1f min, agent %s\n", (monotonicNow() - begin) / 60,
                died ? "DIED" : "alive to the end");
    std::printf("sessions: %d started, %d ended by themselves, %d stuck and stopped, "
                "%d failed to start\n",
                sessions.started(), sessions.endedByThemselves(), stuck, sessions.failedStarts());
    std::printf("entries in the agent's last list: %d, %d of them not the soak's (running "
                "agents of the soak: %d, each listed once wherever it runs, and its keeper "
                "pane)\n",
                tally.lastListed, tally.lastForeign, running);
    std::printf("phones: %d connections, %d pairings (%d through the relay), %d pairing "
                "failures, %d history requests, %d unreadable frames\n",
                tally.connections, tally.pairings, tally.relayPairings, tally.pairingFailures,
                tally.historyRequests, tally.unreadable);
    for (auto it = tally.unreadableWhy.cbegin(); it != tally.unreadableWhy.cend(); ++it)
        std::printf("  unreadable: %d %s\n", it.value(), qPrintable(it.key()));
    for (const QString& frame : tally.unreadableFirst)
        std::printf("    %s\n", qPrintable(frame));
    std::printf("relay: %d of %d drops, %d rounds behind it cut short by a drop, %d history "
                "requests behind it asked again, %d pairings refused by the request limit and "
                "asked again later\n",
                dropped, drops, tally.relayInterrupted, tally.relayHistoryAskedAgain,
                tally.limitedRequests);
    std::printf("hook events: %d, chat messages written: %d\n", hookEvents, chatMessages);
    std::printf("hook script runs: %.3f s median, %.3f s for 9 in 10, %.3f s at most\n",
                hookRun(0.5), hookRun(0.9), hookRun(1));
    std::printf("state changes at local phones after: %.2f s on average, p50 %.2f s, "
                "p99 %.2f s, %.2f s at most (%d timed)\n",
                tally.stateLatency.total / std::max(1, tally.stateLatency.count),
                tally.stateLatency.percentile(0.5), tally.stateLatency.percentile(0.99),
                tally.stateLatency.max, tally.stateLatency.count);
    std::printf("push decisions: %d, %d of them \"ended\"; %d \"stopped mid-run\" pushes sent\n",
                pushDecisions, pushesEnded, pushesMidRun);
    std::printf("phones that missed something at first and listened on: %d, of which %d got "
                "it all within the grace\n",
                tally.graces, tally.caughtInGrace);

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

    const Growth memory = steadyGrowth(
        samples, warmUp, duration, [](const Sample& s) { return s.anonKiB / 1024.0; },
        kAnonGrowthLimitMiB);
    const Growth descriptors = steadyGrowth(
        samples, warmUp, duration, [](const Sample& s) { return double(s.descriptors); },
        kDescriptorGrowthLimit);
    const Growth records = steadyGrowth(
        samples, warmUp, duration, [](const Sample& s) { return double(s.recordsBeyond); },
        kDescriptorGrowthLimit);

    const OutputFigures& output = tally.output;
    const StateFigures& states = tally.states;
    std::printf("\nchecks\n");
    std::printf("  %-34s %-4s %lld of %lld lines: %lld received, %lld named skipped, %lld lost "
                "(%lld streams)\n",
                "numbered lines at local phones", output.lost ? "LOST" : "OK",
                static_cast<long long>(output.received + output.skipped),
                static_cast<long long>(output.expected), static_cast<long long>(output.received),
                static_cast<long long>(output.skipped), static_cast<long long>(output.lost),
                static_cast<long long>(output.streams));
    std::printf("  %-34s %-4s %lld lines twice, %lld after newer ones; chunks: %lld again with "
                "other bytes, %lld again with the same, %lld after a higher number\n",
                "each once, in order",
                output.twice || output.outOfOrder || output.chunksTwice || output.chunksRepeated ||
                        output.chunksBehind
                    ? "FAIL"
                    : "OK",
                static_cast<long long>(output.twice), static_cast<long long>(output.outOfOrder),
                static_cast<long long>(output.chunksTwice),
                static_cast<long long>(output.chunksRepeated),
                static_cast<long long>(output.chunksBehind));
    std::printf("  %-34s %-4s %lld skip notices that do not read, %lld pieces of no line, "
                "%lld lines the replay did not reach back to\n",
                "what a phone could not place", output.badNotices || output.garbled ||
                                                        output.historyShort
                                                    ? "FAIL"
                                                    : "OK",
                static_cast<long long>(output.badNotices), static_cast<long long>(output.garbled),
                static_cast<long long>(output.historyShort));
    printCheck("history requests answered", tally.histories, "requests");
    printCheck("chat messages at local phones", tally.chat, "messages");
    std::printf("  %-34s %-4s %d changes on %d entries: %d missing, %d made up or out of order, "
                "%d after the end, %d \"ended\", %d later than %.0f s\n",
                "states at local phones", states.failures() ? "FAIL" : "OK", states.judged,
                states.entries, states.missing, states.unexplained, states.afterEnd,
                states.endedMidRun, states.late, kStateLimitSeconds);
    printCheck("searches answered", tally.searches, "searches");
    printCheck("rounds behind the relay", tally.relayRounds, "rounds");
    // A frame sealed for a relay phone that had left fails the run too: the
    // agent holds what is sealed for the relay's phone once another joins.
    // Only what it sent before it could read the notice is out of its hands:
    // the relay's room hands a frame to whoever is in it.
    const int unreadableOwn = tally.unreadable - tally.unreadableForGone;
    const int unreadableFailing = tally.unreadable - tally.unreadableForGoneInFlight;
    std::printf("  %-34s %-4s %d frames, and %d sealed for a relay phone that had left (%d of "
                "them sent before the agent read that it left)\n",
                "frames a phone could not open", unreadableFailing ? "FAIL" : "OK", unreadableOwn,
                tally.unreadableForGone, tally.unreadableForGoneInFlight);
    std::printf("  %-34s %-4s %lld of %d agents that finished by themselves\n",
                "finished agents ended mid-run", finishedButEnded.isEmpty() ? "OK" : "FAIL",
                static_cast<long long>(finishedButEnded.size()), sessions.endedByThemselves());
    for (auto it = finishedButEnded.cbegin(); it != finishedButEnded.cend(); ++it)
        std::printf("    %s: %s\n", qPrintable(it.key()), qPrintable(it.value().join("; ")));
    std::printf("  %-34s %-4s %lld entries listed more than %.0f s after their agent ended\n",
                "ended agents left the list", tally.listedAfterEnd.isEmpty() ? "OK" : "FAIL",
                static_cast<long long>(tally.listedAfterEnd.size()), kListedAfterEndSeconds);
    QStringList stale = tally.listedAfterEnd.values();
    stale.sort();
    for (const QString& entry : stale.mid(0, 20))
        std::printf("    %s\n", qPrintable(entry));
    const char* const judgedNote =
        memory.judged ? "" : "; not judged: the run is too short for thirds of a minute";
    std::printf("  %-34s %-4s anon %.1f, %.1f, %.1f MiB over the thirds after the warm-up "
                "(%.1f allowed%s)\n",
                "memory levels off", memory.verdict(), memory.first, memory.middle, memory.last,
                kAnonGrowthLimitMiB, judgedNote);
    std::printf("  %-34s %-4s %.0f, %.0f, %.0f over the thirds after the warm-up (%.0f "
                "allowed%s)\n",
                "descriptors level off", descriptors.verdict(), descriptors.first,
                descriptors.middle, descriptors.last, kDescriptorGrowthLimit, judgedNote);
    std::printf("  %-34s %-4s %.0f, %.0f, %.0f process records kept beyond the processes "
                "listed, over the thirds (%.0f allowed%s)\n",
                "kept process records follow them", records.verdict(), records.first,
                records.middle, records.last, kDescriptorGrowthLimit, judgedNote);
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
    // Every relay round cut short by a drop is excused, so a run where no
    // phone ever paired through the relay would pass having checked none.
    const bool relayUnchecked = tally.relayPairings == 0;
    if (relayUnchecked)
        tally.problem(QStringLiteral("no phone paired through the relay: nothing behind it was "
                                     "checked"));
    for (const QString& problem : tally.problems)
        std::printf("  - %s\n", qPrintable(problem));

    const bool failed = output.failed() || tally.histories.lost || tally.chat.lost ||
                        states.failures() > 0 || tally.searches.lost || tally.relayRounds.lost ||
                        tally.pairingFailures > 0 || relayUnchecked || unreadableFailing > 0 ||
                        interpreter.slow ||
                        !finishedButEnded.isEmpty() || !tally.listedAfterEnd.isEmpty() ||
                        memory.steady || descriptors.steady || records.steady;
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
