// Bursts of output at the speed of the terminal, through the built agent
// (headless, its own port and temporary home) to one paired phone on
// loopback that reads as fast as it can. A fake `claude` under the real ptw
// prints a prepared burst at once (cat: the writer is as fast as the
// pseudo-terminal), in a user's terminal of each size asked for. Kinds:
//   plain  numbered lines of text
//   mixed  numbered lines of UTF-8 text in ANSI colours, of many lengths
//   long   numbered lines with one line of 2 MB halfway
// Every line carries its number and text made from it, so the phone tells
// each line received once, out of order or twice, lines named skipped by a
// notice, lines that vanished with no notice, and lines the program never
// wrote (one line's head joined to another's tail).
//
// Skips are told apart: those the agent's queue for a slow phone named, and
// those ptw's ring named (the agent read the wrapper too slowly). The phone
// opens its frames on other threads and speaks every ten seconds, as a phone
// does; the user's terminal is read on a thread of its own.
//
// Per run: MB/s from the go to the phone's last line, and the writer's (to
// the end shown in the user's terminal); the agent's CPU seconds
// per MB, of the whole process and of its main thread; and the longest
// main-thread stall, seen from outside as the longest wait for a WebSocket
// pong on a connection of its own that gets no output (the agent answers
// pings on its main thread).
//
//   bench_app_output_burst [--build DIR] [--sizes 4,16,64] [--screens 80x24,240x60]
//                          [--kinds plain,mixed,long]
//
// DIR is a build tree (its bin/vantle-agent and bin/ptw); default: this one.
// Run it in a PID namespace of its own, or the agent lists every agent on the
// machine:  unshare --pid --fork --mount-proc bench_app_output_burst
// Exits non-zero when a run could not be set up.

#include "support/agent_bench_home.h"
#include "support/agent_pairing.h"
#include "support/coro_test.h"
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
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

constexpr qsizetype kLongLine = 2 * 1024 * 1024;

enum class Kind { plain, mixed, longLine };

const char* kindName(Kind kind) {
    switch (kind) {
    case Kind::plain: return "plain";
    case Kind::mixed: return "mixed";
    case Kind::longLine: return "long";
    }
    return "?";
}

// Line n of a burst, without its line end: its number, then text made from it.
QByteArray lineText(Kind kind, qint64 n, qint64 longAt) {
    const QByteArray number = QByteArray::number(n) + '|';
    const quint32 hash = quint32(n) * 2654435761u;
    switch (kind) {
    case Kind::plain: return number + "burst line " + QByteArray::number(hash, 16);
    case Kind::longLine:
        if (n == longAt) {
            QByteArray line = number;
            line.reserve(kLongLine + 16);
            while (line.size() < kLongLine)
                line += "W" + QByteArray::number(line.size() % 10);
            return line;
        }
        return number + "burst line " + QByteArray::number(hash, 16);
    case Kind::mixed: {
        static const char* const words[] = {"caf\xc3\xa9",  "\xe4\xb8\xad\xe6\x96\x87",
                                            "na\xc3\xafve", "\xf0\x9f\x9a\x80",
                                            "plain",        "\xce\xb1\xce\xb2\xce\xb3"};
        QByteArray line = number + "\x1b[3" + QByteArray::number(hash % 8) + "m";
        const int count = int(hash % 23);
        for (int i = 0; i < count; ++i) {
            line += words[(hash >> (i % 16)) % 6];
            line += (i % 5 == 4) ? "\x1b[0m \x1b[1m" : " ";
        }
        return line + "\x1b[0m" + QByteArray::number(hash, 16);
    }
    }
    return number;
}

struct Burst {
    QByteArray bytes;
    qint64 lines = 0;
    qint64 longAt = 0;
};

Burst makeBurst(Kind kind, qint64 megabytes) {
    Burst burst;
    const qint64 target = megabytes * 1024 * 1024;
    // The long line stands halfway: about as many lines before it as after.
    qint64 plainBytes = 0;
    if (kind == Kind::longLine)
        burst.longAt = -1;
    burst.bytes.reserve(target + kLongLine);
    for (qint64 n = 1; burst.bytes.size() < target; ++n) {
        if (burst.longAt == -1 && plainBytes >= (target - kLongLine) / 2)
            burst.longAt = n;
        const QByteArray line = lineText(kind, n, burst.longAt);
        if (n != burst.longAt)
            plainBytes += line.size() + 1;
        burst.bytes += line;
        burst.bytes += '\n';
        burst.lines = n;
    }
    return burst;
}

// What the phone made of the session's output.
struct Seen {
    Kind kind = Kind::plain;
    qint64 longAt = 0;
    qint64 bytes = 0;
    QByteArray pending; // a line not yet ended
    std::vector<bool> got;
    qint64 once = 0, twice = 0, outOfOrder = 0, neverWritten = 0;
    // Pieces of a line cut where a notice in bytes stands: named, not strangers.
    qint64 cutPieces = 0;
    bool lastWasStranger = false;
    bool afterBytesNotice = false;
    qint64 noticeLines = 0, noticeBytes = 0;
    // Of those, what the agent's queue for the phone skipped (the rest: ptw's ring).
    qint64 phoneQueueLines = 0, phoneQueueBytes = 0;
    int notices = 0, uncountedNotices = 0, noticesInsideLines = 0;
    bool burstEnd = false;
    bool longWhole = false;
    // The lines received in order of arrival, and the notices between them.
    struct Event {
        qint64 line = 0;         // a line received, or 0 for a notice
        qint64 noticeLines = -1; // lines it names; -1: bytes or unknown
    };
    std::vector<Event> events;
    QByteArray firstStranger;

    void line(const QByteArray& raw) {
        static const QRegularExpression notice(
            QStringLiteral("^\\[(\\d+) (lines|bytes) skipped: [^\\]]*\\]$"));
        const QByteArray text = raw.endsWith('\r') ? raw.chopped(1) : raw;
        const bool stranger = std::exchange(lastWasStranger, false);
        const bool afterBytes = std::exchange(afterBytesNotice, false);
        if (text.contains(" skipped: ")) {
            ++notices;
            if (text.startsWith("[output skipped: ")) {
                ++uncountedNotices;
                events.push_back({0, -1});
                return;
            }
            const auto match = notice.match(QString::fromUtf8(text));
            if (!match.hasMatch()) {
                ++noticesInsideLines;
                return;
            }
            const qint64 count = match.captured(1).toLongLong();
            const bool lines = match.captured(2) == "lines";
            (lines ? noticeLines : noticeBytes) += count;
            if (text.contains("this phone"))
                (lines ? phoneQueueLines : phoneQueueBytes) += count;
            events.push_back({0, lines ? count : -1});
            // The head of the line it cut came just before; its tail follows.
            if (!lines && stranger) {
                --neverWritten;
                ++cutPieces;
            }
            afterBytesNotice = !lines;
            return;
        }
        if (text == "burst end") {
            burstEnd = true;
            return;
        }
        const qsizetype bar = text.indexOf('|');
        bool numbered = bar > 0 && bar <= 12;
        const qint64 n = numbered ? text.left(bar).toLongLong(&numbered) : 0;
        if (!numbered || n < 1 || n >= qint64(got.size()) || text != lineText(kind, n, longAt)) {
            if (text.isEmpty() || text == "ready" || text.contains("claude"))
                return;
            if (afterBytes) {
                ++cutPieces;
                return;
            }
            if (firstStranger.isEmpty())
                firstStranger = text.left(80);
            ++neverWritten;
            lastWasStranger = true;
            return;
        }
        if (n == longAt)
            longWhole = true;
        if (got[size_t(n)]) {
            ++twice;
            return;
        }
        got[size_t(n)] = true;
        ++once;
        if (!events.empty() && events.back().line > n)
            ++outOfOrder;
        events.push_back({n, 0});
    }
    void data(const QByteArray& in) {
        bytes += in.size();
        pending += in;
        qsizetype from = 0;
        for (qsizetype end; (end = pending.indexOf('\n', from)) >= 0; from = end + 1)
            line(pending.mid(from, end - from));
        pending.remove(0, from);
    }

    // Lines neither received nor named by a notice in the stretch they
    // belonged to: each gap between lines received in a row is named by the
    // notices that came within it (a notice in bytes, or of unknown size,
    // names all of its gap).
    mutable QString firstVanished;
    qint64 vanished(qint64 lines) const {
        qint64 lost = 0, previous = 0, named = 0;
        bool namesAll = false;
        const auto close = [&](qint64 next) {
            const qint64 missing = std::max<qint64>(0, next - previous - 1);
            const qint64 gone = namesAll ? 0 : std::max<qint64>(0, missing - named);
            if (gone > 0 && firstVanished.isEmpty())
                firstVanished = QStringLiteral("lines %1..%2 missing, %3 named")
                                    .arg(previous + 1)
                                    .arg(next - 1)
                                    .arg(named);
            lost += gone;
            named = 0;
            namesAll = false;
        };
        for (const Event& event : events) {
            if (event.line == 0) {
                if (event.noticeLines < 0)
                    namesAll = true;
                else
                    named += event.noticeLines;
                continue;
            }
            if (event.line < previous)
                continue; // out of order: counted as such
            close(event.line);
            previous = event.line;
        }
        close(lines + 1);
        return lost;
    }
};

// The main thread's answer time, from outside: a WebSocket of its own that
// never authenticates, so no output comes on it, pinged every few
// milliseconds. The agent closes a stranger after a while; the probe then
// connects again from another loopback address.
class PingProbe {
public:
    explicit PingProbe(quint16 port) : port_(port) {
        thread_ = std::thread([this] { run(); });
    }
    ~PingProbe() {
        stop_ = true;
        thread_.join();
    }
    void reset() {
        longestUs_ = 0;
        pings_ = 0;
    }
    double longestMs() const { return double(longestUs_.load()) / 1000.0; }
    int pings() const { return pings_.load(); }

private:
    int connectOnce(int from) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(0x7f000000u | quint32(2 + from % 200));
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_port = htons(port_);
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const QByteArray upgrade =
            QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n");
        if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0 ||
            ::write(fd, upgrade.constData(), size_t(upgrade.size())) != upgrade.size()) {
            ::close(fd);
            return -1;
        }
        QByteArray answer;
        char buffer[4096];
        while (!answer.contains("\r\n\r\n")) {
            pollfd one{fd, POLLIN, 0};
            if (::poll(&one, 1, 5000) <= 0) {
                ::close(fd);
                return -1;
            }
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0) {
                ::close(fd);
                return -1;
            }
            answer.append(buffer, got);
        }
        return answer.startsWith("HTTP/1.1 101") ? fd : (::close(fd), -1);
    }

    // One ping and its pong: the time in microseconds, or -1 when the
    // connection is gone.
    static qint64 pingOnce(int fd) {
        const unsigned char ping[] = {0x89, 0x80, 1, 2, 3, 4};
        const auto sent = std::chrono::steady_clock::now();
        if (::write(fd, ping, sizeof ping) != sizeof ping)
            return -1;
        unsigned char buffer[512];
        for (;;) {
            pollfd one{fd, POLLIN, 0};
            if (::poll(&one, 1, 30000) <= 0)
                return -1;
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got <= 0)
                return -1;
            // Whatever comes is the pong (a stranger is sent nothing else) or a close.
            if ((buffer[0] & 0x0f) != 0xA)
                return -1;
            return std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - sent)
                .count();
        }
    }

    void run() {
        int from = 0;
        while (!stop_) {
            const int fd = connectOnce(from++);
            if (fd < 0) {
                std::this_thread::sleep_for(20ms);
                continue;
            }
            while (!stop_) {
                const qint64 us = pingOnce(fd);
                if (us < 0)
                    break;
                ++pings_;
                longestUs_ = std::max(longestUs_.load(), us);
                std::this_thread::sleep_for(5ms);
            }
            ::close(fd);
        }
    }

    const quint16 port_;
    std::atomic<bool> stop_{false};
    std::atomic<qint64> longestUs_{0};
    std::atomic<int> pings_{0};
    std::thread thread_;
};

// The main thread's CPU seconds (its own /proc task entry).
double mainThreadCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/task/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) /
           double(::sysconf(_SC_CLK_TCK));
}

// The output each frame carries for the session, in the frames' order,
// opened on several threads; a null array for any other frame.
std::vector<QByteArray> openOutput(const TestPhone& phone, const QList<QByteArray>& frames,
                                   const QString& sessionID) {
    std::vector<QByteArray> out(size_t(frames.size()));
    const auto open = [&](qsizetype from, qsizetype step) {
        for (qsizetype i = from; i < frames.size(); i += step) {
            const auto message = phone.parse(frames[i]);
            if (!message || message->type != "output_chunk" ||
                message->payload.value("sessionID").toString() != sessionID)
                continue;
            out[size_t(i)] =
                QByteArray::fromBase64(message->payload.value("data").toString().toLatin1());
        }
    };
    const qsizetype threads = std::min<qsizetype>(4, frames.size());
    std::vector<std::thread> helpers;
    for (qsizetype t = 1; t < threads; ++t)
        helpers.emplace_back(open, t, threads);
    open(0, threads);
    for (std::thread& helper : helpers)
        helper.join();
    return out;
}

// Waits for "go" in its folder, prints the burst at once and "burst end".
const char* const kBurstingClaude = R"(#!/bin/sh
cd "$1" || exit 1
echo ready
while [ ! -e go ]; do sleep 0.01; done
cat burst
echo "burst end"
exec sleep 600
)";

struct Screen {
    unsigned short cols = 80;
    unsigned short rows = 24;
};

struct Result {
    bool setUp = false;
    bool ended = false;
    bool phoneConnected = true; // at the end of the burst
    qint64 lines = 0;
    double megabytes = 0;
    Seen seen;
    double seconds = 0;
    double writerSeconds = 0; // until the user's terminal showed the end
    double cpu = 0;
    double mainCpu = 0;
    double stallMs = 0;
    int pings = 0;
};

int failWith(const char* what) {
    std::fprintf(stderr, "bench_app_output_burst: %s\n", what);
    return 1;
}

Result runOne(const QString& agentPath, const QString& ptwPath, Kind kind, qint64 megabytes,
              Screen screen) {
    Result result;
    QTemporaryDir home;
    if (!home.isValid())
        return result;
    useBenchHome(home);
    const QString folder = QDir(home.path()).canonicalPath() + "/work";
    QDir().mkpath(folder);
    const Burst burst = makeBurst(kind, megabytes);
    result.lines = burst.lines;
    result.megabytes = double(burst.bytes.size()) / 1e6;
    {
        QFile file(folder + "/burst");
        if (!file.open(QIODevice::WriteOnly) || file.write(burst.bytes) != burst.bytes.size())
            return result;
    }
    const QString fake = writeFakeClaude(folder, kBurstingClaude);
    if (fake.isEmpty())
        return result;

    const quint16 port = freeAgentPort();
    QProcess agent;
    agent.setStandardOutputFile(QProcess::nullDevice());
    agent.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    agent.start(agentPath, {"--headless", "--port", QString::number(port)});
    if (!agent.waitForStarted(10000))
        return result;

    PtyHarness terminal;
    PtySpawnOptions spawn;
    spawn.program = ptwPath.toStdString();
    spawn.args = {fake.toStdString(), folder.toStdString()};
    spawn.cwd = folder.toStdString();
    spawn.cols = screen.cols;
    spawn.rows = screen.rows;
    if (!terminal.spawn(spawn) || !terminal.waitForText("ready"))
        return result;
    // The user's terminal is read as fast as a terminal reads, or ptw waits on it.
    const auto drainTerminal = [&] { terminal.drain(4 * 1024 * 1024); };
    const auto pump = [&](std::chrono::milliseconds time) {
        QElapsedTimer timer;
        timer.start();
        do {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            drainTerminal();
        } while (timer.elapsed() < time.count());
    };

    TestPhone phone;
    if (!pairWithAgent(phone, home.path(), port, [&] { pump(100ms); }))
        return result;
    const QString sessionID = askForAgentOutput(phone, folder, pump);
    if (sessionID.isEmpty())
        return result;
    result.setUp = true;

    PingProbe probe(port);
    pump(500ms);
    Seen& seen = result.seen;
    seen.kind = kind;
    seen.longAt = burst.longAt;
    seen.got.assign(size_t(burst.lines) + 1, false);

    const qint64 pid = agent.processId();
    const double cpuBefore = processCpuSeconds(pid);
    const double mainBefore = mainThreadCpuSeconds(pid);
    probe.reset();
    QElapsedTimer clock;
    clock.start();
    QFile(folder + "/go").open(QIODevice::WriteOnly);
    QElapsedTimer heartbeat;
    heartbeat.start();
    // The user's terminal is read on a thread of its own during the burst,
    // as fast as a terminal reads, whatever the phone's reading costs here.
    std::atomic<bool> burstOver{false};
    std::atomic<qint64> writerNs{0};
    std::thread terminalReader([&] {
        std::size_t from = terminal.output().size();
        while (!burstOver) {
            if (!terminal.waitReadable(20ms))
                continue;
            drainTerminal();
            const std::string& shown = terminal.output();
            if (writerNs == 0 && shown.find("burst end", from) != std::string::npos)
                writerNs = clock.nsecsElapsed();
            from = std::max(from, shown.size() - std::min<std::size_t>(shown.size(), 16));
        }
    });
    // The phone reads as a phone on a fast link does: its socket is read on
    // and on, while a thread of its own opens the frames (on several threads)
    // and reads the lines, so that neither ever makes the phone the slow end
    // of the road. It speaks every ten seconds, as a phone does, or the agent
    // drops it as silent.
    struct Received {
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<QList<QByteArray>> batches;
        qint64 bytes = 0;
        bool over = false;
    } received;
    // Held unread past this, the phone stops reading: its memory is bounded.
    constexpr qint64 kMostReceived = 512LL * 1024 * 1024;
    std::atomic<bool> burstEnd{false};
    std::atomic<qint64> lastDataNs{clock.nsecsElapsed()};
    std::thread lineReader([&] {
        for (;;) {
            QList<QByteArray> frames;
            {
                std::unique_lock lock(received.mutex);
                received.changed.wait(lock,
                                      [&] { return received.over || !received.batches.empty(); });
                if (received.batches.empty())
                    return;
                frames = std::move(received.batches.front());
                received.batches.pop_front();
                for (const QByteArray& frame : frames)
                    received.bytes -= frame.size();
                received.changed.notify_all();
            }
            for (const QByteArray& data : openOutput(phone, frames, sessionID)) {
                if (data.isNull() || seen.burstEnd)
                    continue;
                seen.data(data);
                lastDataNs = clock.nsecsElapsed();
                result.seconds = double(lastDataNs) / 1e9;
                burstEnd = seen.burstEnd;
            }
        }
    });
    QTimer tick;
    tick.start(5ms);
    while (!burstEnd && clock.nsecsElapsed() - lastDataNs < 30'000'000'000LL) {
        if (heartbeat.elapsed() > 10000) {
            phone.send("heartbeat", {});
            heartbeat.restart();
        }
        // Sleeps until the socket has more (or the tick), leaving the cores
        // to the writer, ptw and the agent.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QList<QByteArray> frames = phone.takeFrames();
        if (frames.isEmpty())
            continue;
        qint64 size = 0;
        for (const QByteArray& frame : frames)
            size += frame.size();
        std::unique_lock lock(received.mutex);
        received.changed.wait(lock, [&] { return received.bytes < kMostReceived; });
        received.bytes += size;
        received.batches.push_back(std::move(frames));
        received.changed.notify_all();
    }
    {
        const std::lock_guard lock(received.mutex);
        received.over = true;
        received.changed.notify_all();
    }
    lineReader.join();
    burstOver = true;
    terminalReader.join();
    result.writerSeconds = double(writerNs) / 1e9;
    result.ended = seen.burstEnd;
    result.phoneConnected = phone.isConnected();
    result.cpu = processCpuSeconds(pid) - cpuBefore;
    result.mainCpu = mainThreadCpuSeconds(pid) - mainBefore;
    result.stallMs = probe.longestMs();
    result.pings = probe.pings();

    agent.terminate();
    agent.waitForFinished(10000);
    return result;
}

QList<qint64> numbers(const QString& list) {
    QList<qint64> out;
    for (const QString& part : list.split(',', Qt::SkipEmptyParts))
        out << part.toLongLong();
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QString agentPath = VANTLE_AGENT_PATH;
    QString ptwPath = PTW_PATH;
    QList<qint64> sizes{4, 16, 64};
    QList<Screen> screens{{80, 24}, {240, 60}};
    QList<Kind> kinds{Kind::plain, Kind::mixed, Kind::longLine};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        const QString& option = args[i];
        const QString& value = args[i + 1];
        if (option == "--build") {
            agentPath = value + "/bin/vantle-agent";
            ptwPath = value + "/bin/ptw";
        } else if (option == "--sizes") {
            sizes = numbers(value);
        } else if (option == "--screens") {
            screens.clear();
            for (const QString& size : value.split(',', Qt::SkipEmptyParts)) {
                const QStringList parts = size.split('x');
                screens << Screen{static_cast<unsigned short>(parts.value(0).toUInt()),
                                  static_cast<unsigned short>(parts.value(1).toUInt())};
            }
        } else if (option == "--kinds") {
            kinds.clear();
            for (const QString& name : value.split(',', Qt::SkipEmptyParts))
                kinds << (name == "mixed"  ? Kind::mixed
                          : name == "long" ? Kind::longLine
                                           : Kind::plain);
        } else {
            return failWith("usage: bench_app_output_burst [--build DIR] [--sizes 4,16,64] "
                            "[--screens 80x24,240x60] [--kinds plain,mixed,long]");
        }
    }
    if ((args.size() - 1) % 2 != 0)
        return failWith("every option takes a value");

    std::printf("agent %s\nptw   %s\n", qPrintable(agentPath), qPrintable(ptwPath));
    std::printf("%-7s %-5s %4s %8s %7s %6s %7s %8s %8s %5s %7s %7s %8s %8s %8s %s\n", "screen",
                "kind", "MB", "lines", "once%", "order", "twice", "skipped", "vanished", "never",
                "MB/s", "writer", "cpu s/MB", "main s/MB", "stall ms", "notes");
    bool allSetUp = true;
    for (const Screen& screen : screens)
        for (const Kind kind : kinds)
            for (const qint64 size : sizes) {
                const Result r = runOne(agentPath, ptwPath, kind, size, screen);
                const QString name = QStringLiteral("%1x%2").arg(screen.cols).arg(screen.rows);
                if (!r.setUp) {
                    std::printf("%-7s %-5s %4lld  could not be set up\n", qPrintable(name),
                                kindName(kind), size);
                    allSetUp = false;
                    continue;
                }
                const Seen& s = r.seen;
                QStringList notes;
                if (!r.ended)
                    notes << (r.phoneConnected ? "the end never came"
                                               : "the end never came: the agent closed the phone");
                if (kind == Kind::longLine)
                    notes << (s.longWhole ? "2 MB line whole" : "2 MB line NOT whole");
                if (s.phoneQueueLines > 0 || s.phoneQueueBytes > 0)
                    notes << QStringLiteral("skipped by the phone's queue: %1 lines, %2 bytes")
                                 .arg(s.phoneQueueLines)
                                 .arg(s.phoneQueueBytes);
                if (s.noticeBytes > 0)
                    notes << QStringLiteral("%1 bytes named").arg(s.noticeBytes);
                if (s.uncountedNotices > 0)
                    notes << QStringLiteral("%1 notices of unknown size").arg(s.uncountedNotices);
                if (s.noticesInsideLines > 0)
                    notes << QStringLiteral("%1 notices inside lines").arg(s.noticesInsideLines);
                const qint64 vanished = s.vanished(r.lines);
                if (!s.firstVanished.isEmpty())
                    notes << QStringLiteral("first vanished: %1").arg(s.firstVanished);
                if (s.cutPieces > 0)
                    notes << QStringLiteral("%1 pieces of cut lines").arg(s.cutPieces);
                if (!s.firstStranger.isEmpty())
                    notes << QStringLiteral("first never written: \"%1\"")
                                 .arg(QString::fromUtf8(s.firstStranger.left(40)));
                std::printf(
                    "%-7s %-5s %4lld %8lld %7.1f %6lld %7lld %8lld %8lld %5lld %7.2f %7.2f %8.3f "
                    "%8.3f %8.1f %s\n",
                    qPrintable(name), kindName(kind), size, r.lines,
                    100.0 * double(s.once) / double(r.lines), s.outOfOrder, s.twice, s.noticeLines,
                    vanished, s.neverWritten, r.megabytes / r.seconds,
                    r.writerSeconds > 0 ? r.megabytes / r.writerSeconds : 0.0, r.cpu / r.megabytes,
                    r.mainCpu / r.megabytes, r.stallMs, qPrintable(notes.join("; ")));
                std::fflush(stdout);
            }
    return allSetUp ? 0 : 1;
}
