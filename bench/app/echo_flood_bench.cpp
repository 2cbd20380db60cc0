// Keystroke echo while another session floods, through the built agent
// (headless, its own port and temporary home) and one paired phone on
// loopback. Two fake `claude`s run under the real ptw: one echoes what it is
// sent (an 80x24 terminal), the other prints a build log as fast as it can
// while told to (a 240x60 terminal, read by a thread of this bench that
// throws the bytes away, as a fast terminal would). The phone asks for the
// first one's output (which makes it live; the agent reads the second for
// its screen) and types into it, timing each key's echo. Quiet rounds and
// flood rounds alternate, so that both phases see the same load from the
// rest of the machine, and the ratio of their p99s says what the flood costs.
//
//   bench_app_echo_flood [keystrokes] [agent program] [rounds]
//
// Prints p50, p99 and the worst of each phase, the flood's MB through the
// user's terminal, the agent's CPU per MB of it (all threads, main thread),
// and whether the flood's p99 stayed within 3x the quiet p99. Defaults: 1000
// keystrokes in each phase over 10 rounds, the vantle-agent of this build
// (another build's, to compare). Exits non-zero when the setup fails or an
// echo does not come within 10 s.

#include "support/agent_bench_home.h"
#include "support/agent_pairing.h"
#include "support/process_probe.h"
#include "support/pty_harness.h"
#include "support/raw_phone.h"
#include "support/test_phone.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

const char* const kEchoingClaude = R"(#!/usr/bin/python3
import os, tty
tty.setraw(0)
os.write(1, b"echo ready\r\n")
while True:
    data = os.read(0, 4096)
    if not data:
        break
    os.write(1, data)
)";

// Floods while "go" is in its folder.
const char* const kFloodingClaude = R"(#!/usr/bin/python3
import os, sys, time
sys.stdout.write("flood ready\n")
sys.stdout.flush()
n = 0
out = sys.stdout.buffer
while True:
    if not os.path.exists("go"):
        time.sleep(0.01)
        continue
    block = "".join("[%7d] compiling src/module_%d.cpp -o build/module_%d.o -O2 -Wall\n" % (n + i, (n + i) % 977, (n + i) % 977) for i in range(500))
    n += 500
    out.write(block.encode())
    out.flush()
)";

int failWith(const char* what) {
    std::fprintf(stderr, "bench_app_echo_flood: %s\n", what);
    return 1;
}

// ptw with the flooding agent on a terminal of its own, whose output a
// thread reads and throws away.
class FloodTerminal {
public:
    ~FloodTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGHUP);
            ::close(master_);
            ::waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable())
            reader_.join();
    }

    bool spawn(const std::string& fake, const std::string& folder) {
        const auto pair = openPty();
        if (!pair)
            return false;
        master_ = pair->master;
        const winsize size{60, 240, 0, 0};
        ::ioctl(master_, TIOCSWINSZ, &size);
        const int slave = ::open(pair->slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            if (!takeTerminalInChild(slave) || ::chdir(folder.c_str()) != 0)
                ::_exit(127);
            ::execl(PTW_PATH, PTW_PATH, fake.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(slave);
        if (pid_ < 0)
            return false;
        reader_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                const ssize_t got = ::read(master_, buffer, sizeof buffer);
                if (got > 0)
                    bytes_ += got;
                else if (got < 0 && errno == EINTR)
                    continue;
                else
                    return;
            }
        });
        return true;
    }
    qint64 bytes() const { return bytes_; }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::thread reader_;
    std::atomic<qint64> bytes_{0};
};

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    std::printf("%s: %zu samples, p50 %.2f ms, p99 %.2f ms, worst %.2f ms\n", what, ms.size(),
                at(0.5), at(0.99), ms.back());
}

double p99(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, size_t(0.99 * ms.size()))];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int keystrokes = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (keystrokes < 1)
        return failWith("the count must be positive");

    BenchAgent started;
    const QString whyNot =
        started.start(argc > 2 ? QString::fromLocal8Bit(argv[2]) : VANTLE_AGENT_PATH);
    if (!whyNot.isEmpty())
        return failWith(qPrintable(whyNot));
    const QTemporaryDir& home = started.home;
    const quint16 port = started.port;
    QProcess& agent = started.process;

    const QString root = QDir(home.path()).canonicalPath();
    const QString echoFolder = root + "/echo";
    const QString floodFolder = root + "/flood";
    QDir().mkpath(echoFolder);
    QDir().mkpath(floodFolder);
    const QString echoFake = writeFakeClaude(echoFolder, kEchoingClaude);
    const QString floodFake = writeFakeClaude(floodFolder, kFloodingClaude);
    if (echoFake.isEmpty() || floodFake.isEmpty())
        return failWith("cannot write the fake agents");

    PtyHarness terminal;
    PtySpawnOptions spawn;
    spawn.program = PTW_PATH;
    spawn.args = {echoFake.toStdString()};
    spawn.cwd = echoFolder.toStdString();
    if (!terminal.spawn(spawn) || !terminal.waitForText("echo ready"))
        return failWith("ptw did not start the echoing agent");
    FloodTerminal flood;
    if (!flood.spawn(floodFake.toStdString(), floodFolder.toStdString()))
        return failWith("ptw did not start the flooding agent");

    const auto pump = [&](std::chrono::milliseconds time) {
        QElapsedTimer timer;
        timer.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            terminal.drain();
        } while (timer.elapsed() < time.count());
    };
    // The phone reads on a thread of its own and waits without spinning, so
    // that it takes no core from the agent while it waits for an echo.
    TestPhone keys;
    const auto phone = pairRawPhone(keys, home.path(), port, [&] { pump(100ms); });
    if (!phone)
        return failWith("the phone could not pair");

    QString echoID;
    QString floodID;
    QElapsedTimer listing;
    listing.start();
    while ((echoID.isEmpty() || floodID.isEmpty()) && listing.elapsed() < 60000) {
        pump(1ms);
        while (auto message = phone->next(1ms)) {
            if (message->type != "session_list" && message->type != "session_update")
                continue;
            for (const auto& entry : message->payload.value("sessions").toArray()) {
                const QJsonObject session = entry.toObject();
                if (!session.value("stableKey").toString().startsWith("agent:"))
                    continue;
                const QString folder = session.value("workingDirectory").toString();
                if (folder == echoFolder)
                    echoID = session.value("id").toString();
                else if (folder == floodFolder)
                    floodID = session.value("id").toString();
            }
        }
    }
    if (echoID.isEmpty() || floodID.isEmpty())
        return failWith("the agents were not listed");
    phone->send("history_request", {{"sessionID", echoID}, {"maxLines", 1}});
    pump(3s);
    while (phone->next(0ms)) {
    }

    QElapsedTimer heartbeat;
    heartbeat.start();
    // Flood chunks the phone got: the flood has stopped for the phone once
    // this stays still.
    qint64 floodChunksAtPhone = 0;
    const auto timeKeys = [&](std::vector<double>& ms, int count) {
        for (int i = 0; i < count; ++i) {
            const char key = char('a' + i % 26);
            QElapsedTimer timer;
            timer.start();
            phone->send("send_input",
                        {{"sessionID", echoID}, {"data", QString(QByteArray(1, key).toBase64())}});
            bool echoed = false;
            while (!echoed && timer.elapsed() < 10000) {
                if (heartbeat.elapsed() > 10000) {
                    phone->send("heartbeat", {});
                    heartbeat.restart();
                }
                terminal.drain();
                while (auto message = phone->next(5ms)) {
                    if (message->type != "output_chunk")
                        continue;
                    const QString session = message->payload.value("sessionID").toString();
                    if (session == floodID) {
                        ++floodChunksAtPhone;
                        continue;
                    }
                    const QByteArray data = QByteArray::fromBase64(
                        message->payload.value("data").toString().toLatin1());
                    if (session == echoID && data.contains(key))
                        echoed = true;
                    if (echoed)
                        break;
                }
            }
            if (!echoed)
                return false;
            ms.push_back(timer.nsecsElapsed() / 1e6);
        }
        return true;
    };

    // Each round times its quiet keys once the flood stopped (nothing more
    // in its terminal, nor at the phone, for a while), then its flood keys
    // once the flood is a few MB under way again.
    const QString go = floodFolder + "/go";
    const auto floodHasStopped = [&] {
        qint64 lastBytes = -1;
        qint64 lastAtPhone = -1;
        QElapsedTimer waiting;
        waiting.start();
        while (waiting.elapsed() < 30000) {
            if (flood.bytes() == lastBytes && floodChunksAtPhone == lastAtPhone)
                return true;
            lastBytes = flood.bytes();
            lastAtPhone = floodChunksAtPhone;
            // Long enough for the agent to finish its screen's backlog.
            QElapsedTimer still;
            still.start();
            while (still.elapsed() < 300) {
                terminal.drain();
                while (auto message = phone->next(5ms)) {
                    if (message->type == "output_chunk" &&
                        message->payload.value("sessionID").toString() == floodID)
                        ++floodChunksAtPhone;
                }
            }
        }
        return false;
    };
    const int rounds = std::max(1, std::min(keystrokes, argc > 3 ? std::atoi(argv[3]) : 10));
    const int perRound = std::max(1, keystrokes / rounds);
    std::vector<double> quiet;
    std::vector<double> during;
    double floodSeconds = 0;
    qint64 floodBytes = 0;
    double agentCpu = 0;
    double mainCpu = 0;
    for (int round = 0; round < rounds; ++round) {
        if (!floodHasStopped())
            return failWith("the flood did not stop");
        std::vector<double> ms;
        if (!timeKeys(ms, perRound))
            return failWith("a keystroke was not echoed (quiet)");
        quiet.insert(quiet.end(), ms.begin(), ms.end());

        QFile(go).open(QIODevice::WriteOnly);
        const qint64 started = flood.bytes();
        QElapsedTimer starting;
        starting.start();
        while (flood.bytes() - started < 4 * 1024 * 1024 && starting.elapsed() < 30000)
            pump(10ms);
        if (flood.bytes() - started < 4 * 1024 * 1024)
            return failWith("the flood did not start");
        const qint64 floodBefore = flood.bytes();
        const double agentBefore = processCpuSeconds(agent.processId());
        const double mainBefore = mainThreadCpuSeconds(agent.processId());
        QElapsedTimer flooding;
        flooding.start();
        ms.clear();
        const bool echoed = timeKeys(ms, perRound);
        floodSeconds += flooding.nsecsElapsed() / 1e9;
        floodBytes += flood.bytes() - floodBefore;
        agentCpu += processCpuSeconds(agent.processId()) - agentBefore;
        mainCpu += mainThreadCpuSeconds(agent.processId()) - mainBefore;
        QFile::remove(go);
        if (!echoed)
            return failWith("a keystroke was not echoed (during the flood)");
        during.insert(during.end(), ms.begin(), ms.end());
    }
    const double floodMB = double(floodBytes) / (1024 * 1024);

    std::printf("%d rounds, each quiet keys then keys during the flood\n", rounds);
    report("echo, quiet", quiet);
    report("echo, during the flood", during);
    std::printf("flood through the user's terminal: %.1f MB in %.1f s (%.1f MB/s)\n", floodMB,
                floodSeconds, floodMB / floodSeconds);
    std::printf("the agent's CPU over the flood: %.0f ms per MB, %.0f ms per MB of it on its main "
                "thread\n",
                agentCpu * 1000 / floodMB, mainCpu * 1000 / floodMB);
    const double ratio = p99(during) / p99(quiet);
    std::printf("p99 during the flood / p99 quiet: %.2f (target at most 3): %s\n", ratio,
                ratio <= 3 ? "met" : "missed");
    agent.terminate();
    agent.waitForFinished(10000);
    return 0;
}
