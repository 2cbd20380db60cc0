// Output at the speed of the link, through the built agent (headless, its own
// port and temporary home) to one paired phone on loopback that reads as
// fast as it can: a fake `claude` prints a burst of numbered lines at once,
// then one line of 2 MB, under the real ptw or in a pane of a tmux server of
// the bench's own. The phone asks for the session's output first (which
// makes it live) and then reads the burst.
//
//   bench_app_output_speed [ptw|tmux] [lines] [agent program]
//
// Prints the lines received once, twice, out of order and named skipped;
// whether every skip notice stood on a line of its own; the burst's MB/s
// from the go to the phone's last line; the agent's CPU seconds over it; and
// whether the long line arrived whole with no added line end. Defaults: ptw,
// 200,000 lines, the vantle-agent of this build (another build's, to compare).
// Exits non-zero when the setup fails or the end never comes.

#include "support/agent_bench_home.h"
#include "support/agent_pairing.h"
#include "support/process_probe.h"
#include "support/pty_harness.h"
#include "support/test_phone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype kLongLine = 2 * 1024 * 1024;

// Waits for "go1" in its folder, prints the burst and "burst end"; waits for
// "go2", prints the long line and "long end".
const char* const kBurstingClaude = R"(#!/usr/bin/python3
import os, sys, time
folder, total, long_line = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
os.chdir(folder)
sys.stdout.write("ready\n")
sys.stdout.flush()
def wait_for(name):
    while not os.path.exists(os.path.join(folder, name)):
        time.sleep(0.01)
wait_for("go1")
sys.stdout.write("".join("burst line %d\n" % n for n in range(1, total + 1)) + "burst end\n")
sys.stdout.flush()
wait_for("go2")
sys.stdout.write("W" * long_line + "\nlong end\n")
sys.stdout.flush()
while True:
    time.sleep(60)
)";

int failWith(const char* what) {
    std::fprintf(stderr, "bench_app_output_speed: %s\n", what);
    return 1;
}

// What the phone made of the session's output.
struct Seen {
    QByteArray pending; // a line not yet ended
    qint64 bytes = 0;
    qint64 once = 0;
    qint64 twice = 0;
    qint64 outOfOrder = 0;
    qint64 skipped = 0;
    qint64 skippedBytes = 0;
    int notices = 0;
    int noticesInsideLines = 0;
    int brokenLines = 0;
    qint64 last = 0;
    std::vector<bool> got;
    bool burstEnd = false;
    bool longEnd = false;
    bool longWhole = false;

    void line(const QByteArray& raw) {
        static const QRegularExpression burst(QStringLiteral("^burst line (\\d+)$"));
        static const QRegularExpression notice(
            QStringLiteral("^\\[(\\d+) (lines|bytes) skipped: [^\\]]*\\]$"));
        const QByteArray text = raw.endsWith('\r') ? raw.chopped(1) : raw;
        if (text.contains("skipped: ")) {
            const auto match = notice.match(QString::fromUtf8(text));
            ++notices;
            if (!match.hasMatch()) {
                ++noticesInsideLines;
                return;
            }
            (match.captured(2) == "lines" ? skipped : skippedBytes) += match.captured(1).toLongLong();
            return;
        }
        if (text == "burst end") {
            burstEnd = true;
            return;
        }
        if (text == "long end") {
            longEnd = true;
            return;
        }
        if (text.startsWith('W')) {
            longWhole = longWhole || text == QByteArray(kLongLine, 'W');
            return;
        }
        const auto match = burst.match(QString::fromLatin1(text));
        if (!match.hasMatch()) {
            if (!text.isEmpty() && text != "ready" && !text.contains("claude"))
                ++brokenLines;
            return;
        }
        const qint64 n = match.captured(1).toLongLong();
        if (n <= 0 || n >= qint64(got.size()))
            return;
        if (got[size_t(n)]) {
            ++twice;
            return;
        }
        got[size_t(n)] = true;
        ++once;
        if (n < last)
            ++outOfOrder;
        last = n;
    }
    void data(const QByteArray& bytesIn) {
        bytes += bytesIn.size();
        pending += bytesIn;
        qsizetype from = 0;
        for (qsizetype end; (end = pending.indexOf('\n', from)) >= 0; from = end + 1)
            line(pending.mid(from, end - from));
        pending.remove(0, from);
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString host = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("ptw");
    const qint64 lines = argc > 2 ? std::atoll(argv[2]) : 200'000;
    const QString program = argc > 3 ? QString::fromLocal8Bit(argv[3]) : VANTLE_AGENT_PATH;
    if ((host != "ptw" && host != "tmux") || lines < 1)
        return failWith("usage: bench_app_output_speed [ptw|tmux] [lines] [agent program]");

    QTemporaryDir home;
    if (!home.isValid())
        return failWith("no temporary folder");
    useBenchHome(home);
    // A tmux server of the bench's own, which the agent sees as the default.
    qputenv("TMUX_TMPDIR", home.path().toUtf8());
    const QString folder = QDir(home.path()).canonicalPath() + "/work";
    QDir().mkpath(folder);
    const QString fake = writeFakeClaude(folder, kBurstingClaude);
    if (fake.isEmpty())
        return failWith("cannot write the fake agent");

    const quint16 port = freeAgentPort();
    QProcess agent;
    agent.setStandardOutputFile(QProcess::nullDevice());
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(program, {"--headless", "--port", QString::number(port)});
    if (!agent.waitForStarted(10000))
        return failWith("vantle-agent did not start");

    const QStringList args{folder, QString::number(lines), QString::number(kLongLine)};
    PtyHarness terminal;
    const auto tmux = [](const QStringList& tmuxArgs) {
        QProcess run;
        run.start(QStringLiteral("/usr/bin/tmux"), tmuxArgs);
        run.waitForFinished(10000);
        return run.exitCode() == 0;
    };
    if (host == "ptw") {
        PtySpawnOptions spawn;
        spawn.program = PTW_PATH;
        spawn.args = {fake.toStdString()};
        for (const QString& arg : args)
            spawn.args.push_back(arg.toStdString());
        spawn.cwd = folder.toStdString();
        if (!terminal.spawn(spawn) || !terminal.waitForText("ready"))
            return failWith("ptw did not start the fake agent");
    } else if (!tmux({"new-session", "-d", "-s", "burst", "-x", "120", "-y", "40",
                      fake + " " + args.join(' ')})) {
        return failWith("tmux did not start the fake agent");
    }
    // The terminal is read as a user's would be, or ptw waits on it.
    const auto pump = [&](std::chrono::milliseconds time) {
        QElapsedTimer timer;
        timer.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (host == "ptw")
                terminal.drain();
        } while (timer.elapsed() < time.count());
    };

    TestPhone phone;
    if (!pairWithAgent(phone, home.path(), port, [&] { pump(100ms); }))
        return failWith("the phone could not pair");
    const QString sessionID = askForAgentOutput(phone, folder, pump);
    if (sessionID.isEmpty())
        return failWith("the agent was not listed");

    Seen seen;
    seen.got.assign(size_t(lines) + 1, false);
    QElapsedTimer heartbeat;
    heartbeat.start();
    // Notes when the user's terminal showed the end, for comparison.
    std::function<void()> terminalSaw = [] {};
    const auto readUntil = [&](const bool& done, std::chrono::milliseconds quiet) {
        QElapsedTimer sinceData;
        sinceData.start();
        while (!done && sinceData.elapsed() < quiet.count()) {
            if (heartbeat.elapsed() > 10000) {
                phone.send("heartbeat", {});
                heartbeat.restart();
            }
            if (host == "ptw")
                terminal.drain();
            while (auto message = phone.next(1ms)) {
                if (host == "ptw") {
                    terminal.drain();
                    terminalSaw();
                }
                if (message->type != "output_chunk" ||
                    message->payload.value("sessionID").toString() != sessionID)
                    continue;
                seen.data(QByteArray::fromBase64(
                    message->payload.value("data").toString().toLatin1()));
                sinceData.restart();
            }
        }
        return done;
    };

    const double cpuBefore = processCpuSeconds(agent.processId());
    QElapsedTimer burst;
    burst.start();
    QFile(folder + "/go1").open(QIODevice::WriteOnly);
    double wrapperSeconds = 0;
    if (host == "ptw")
        terminalSaw = [&] {
            if (wrapperSeconds == 0 && terminal.output().find("burst end") != std::string::npos)
                wrapperSeconds = burst.nsecsElapsed() / 1e9;
        };
    const bool ended = readUntil(seen.burstEnd, 30s);
    const double seconds = burst.nsecsElapsed() / 1e9;
    terminalSaw = [] {};
    const double cpu = processCpuSeconds(agent.processId()) - cpuBefore;
    const qint64 burstBytes = seen.bytes;

    QFile(folder + "/go2").open(QIODevice::WriteOnly);
    const bool longEnded = readUntil(seen.longEnd, 30s);

    std::printf("host %s, %lld lines: %lld once (%.1f %%), %lld twice, %lld out of order, "
                "%lld named skipped (%lld bytes named), %d notices (%d not on a line of their "
                "own), %d broken lines\n",
                qPrintable(host), lines, seen.once, 100.0 * double(seen.once) / double(lines),
                seen.twice, seen.outOfOrder, seen.skipped, seen.skippedBytes, seen.notices,
                seen.noticesInsideLines, seen.brokenLines);
    std::printf("burst %s in %.2f s: %.2f MB/s to the phone; agent CPU %.2f s (%.0f %% of a "
                "core); the user's terminal (ptw) showed its end after %.2f s\n",
                ended ? "ended" : "never ended", seconds, double(burstBytes) / 1e6 / seconds, cpu,
                100.0 * cpu / seconds, wrapperSeconds);
    std::printf("2 MB line: %s\n", !longEnded      ? "its end never came"
                                   : seen.longWhole ? "whole, no added line end"
                                                    : "not whole");
    agent.terminate();
    agent.waitForFinished(10000);
    if (host == "tmux")
        tmux({"kill-server"});
    return ended && longEnded ? 0 : 2;
}
