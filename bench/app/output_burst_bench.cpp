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
// reads its socket raw on a thread of its own, opens its frames on three
// more and checks the lines in order on one, and speaks every ten seconds, as
// a phone does; the user's terminal is read on a thread of its own.
//
// Per run: MB/s from the go to the phone's last line checked, the agent's
// (to the last byte of the burst on the phone's socket) and the writer's (to
// the end shown in the user's terminal); the agent's CPU seconds per MB, of
// the whole process and of its main thread; the longest main-thread stall,
// seen from outside as the longest wait for a WebSocket pong on a connection
// of its own that gets no output (the agent answers pings on its main
// thread); and the busiest thread of the phone and of the agent with its
// share of a core, which tells who limits the run (when neither is near a
// whole core, the writer does).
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
#include "support/raw_phone.h"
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
#include <cstring>
#include <deque>
#include <map>
#include <memory>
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
    std::vector<qint64> starts; // where line n starts in bytes; one more past the end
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
        if (burst.starts.empty())
            burst.starts.push_back(0); // no line 0
        burst.starts.push_back(burst.bytes.size());
        burst.bytes += line;
        burst.bytes += '\n';
        burst.lines = n;
    }
    burst.starts.push_back(burst.bytes.size());
    return burst;
}

// What the phone made of the session's output.
struct Seen {
    Kind kind = Kind::plain;
    qint64 longAt = 0;
    const Burst* burst = nullptr;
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
    // The runs of lines received in order of arrival, and the notices between them.
    struct Event {
        qint64 line = 0;         // the last of a run of lines received, or 0 for a notice
        qint64 first = 0;        // the first line of the run
        qint64 noticeLines = -1; // lines a notice names; -1: bytes or unknown
    };
    std::vector<Event> events;
    QByteArray firstStranger;

    // Line n as written, found in place: most lines are checked without a copy.
    bool written(const char* text, qsizetype size, qint64& n) const {
        n = 0;
        qsizetype at = 0;
        for (; at < size && at <= 12 && text[at] >= '0' && text[at] <= '9'; ++at)
            n = n * 10 + (text[at] - '0');
        if (at == 0 || at >= size || text[at] != '|' || n < 1 || n > burst->lines)
            return false;
        const qint64 from = burst->starts[size_t(n)];
        return burst->starts[size_t(n) + 1] - 1 - from == size &&
               std::memcmp(burst->bytes.constData() + from, text, size_t(size)) == 0;
    }
    void line(const char* text, qsizetype size) {
        if (size > 0 && text[size - 1] == '\r')
            --size;
        qint64 n = 0;
        if (!written(text, size, n)) {
            line(QByteArray(text, size));
            return;
        }
        lastWasStranger = false;
        afterBytesNotice = false;
        received(n);
    }
    void received(qint64 n) {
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
        // A line following the one before stands for both: the gaps stay the same.
        if (!events.empty() && events.back().line == n - 1 && n > 1)
            events.back().line = n;
        else
            events.push_back({n, n, 0});
    }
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
                events.push_back({0, 0, -1});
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
            events.push_back({0, 0, lines ? count : -1});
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
        received(n);
    }
    void data(const QByteArray& in) {
        bytes += in.size();
        const char* at = in.constData();
        const char* const end = at + in.size();
        if (!pending.isEmpty()) {
            const char* cut = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            if (!cut) {
                pending.append(at, end - at);
                return;
            }
            pending.append(at, cut - at);
            line(pending.constData(), pending.size());
            pending.clear();
            at = cut + 1;
        }
        while (at < end && !burstEnd) {
            const char* cut = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
            if (!cut) {
                pending.append(at, end - at);
                break;
            }
            line(at, cut - at);
            at = cut + 1;
        }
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
            close(std::max(event.first, previous + 1));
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
        return openWebSocket(port_, 0x7f000000u | quint32(2 + from % 200));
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

// The session's output in the order it came: batches of frames are opened
// on several threads, and handed on in the order they arrived, each with the
// time its last byte reached the phone's socket.
class Openers {
public:
    struct Opened {
        std::vector<QByteArray> data;
        qint64 arrivedNs = 0;
    };

    Openers(const TestPhone& keys, QString sessionID, int threads)
        : keys_(keys), sessionID_(std::move(sessionID)) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, i] { open(size_t(i)); });
        cpuNs_.assign(size_t(threads), 0);
    }
    ~Openers() {
        {
            const std::lock_guard lock(mutex_);
            over_ = true;
            changed_.notify_all();
        }
        for (std::thread& thread : threads_)
            thread.join();
    }

    // Waits while too much is held unopened, so the phone's memory is bounded.
    void add(RawPhone::Batch batch) {
        qint64 size = 0;
        for (const QByteArray& message : batch.messages)
            size += message.size();
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_ < kMostHeld; });
        held_ += size;
        waiting_.push_back({added_++, std::move(batch), size});
        changed_.notify_all();
    }

    // The next batch in order of arrival, or nothing within `limit`.
    std::optional<Opened> next(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return opened_.contains(taken_); }))
            return std::nullopt;
        const auto node = opened_.extract(taken_++);
        return std::move(node.mapped());
    }

    // The busiest opener's CPU seconds so far.
    double busiestCpuSeconds() const {
        const std::lock_guard lock(mutex_);
        return double(*std::max_element(cpuNs_.begin(), cpuNs_.end())) / 1e9;
    }

private:
    static constexpr qint64 kMostHeld = 512LL * 1024 * 1024;

    struct Work {
        qint64 index = 0;
        RawPhone::Batch batch;
        qint64 size = 0;
    };

    void open(size_t me) {
        for (;;) {
            Work work;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return over_ || !waiting_.empty(); });
                if (waiting_.empty())
                    return;
                work = std::move(waiting_.front());
                waiting_.pop_front();
            }
            Opened opened;
            opened.arrivedNs = work.batch.arrivedNs;
            for (const QByteArray& frame : work.batch.messages) {
                const auto message = keys_.parse(frame);
                if (!message || message->type != "output_chunk" ||
                    message->payload.value("sessionID").toString() != sessionID_)
                    continue;
                opened.data.push_back(
                    QByteArray::fromBase64(message->payload.value("data").toString().toLatin1()));
            }
            timespec cpu{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
            const std::lock_guard lock(mutex_);
            cpuNs_[me] = qint64(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
            held_ -= work.size;
            opened_.emplace(work.index, std::move(opened));
            changed_.notify_all();
        }
    }

    const TestPhone& keys_;
    const QString sessionID_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Work> waiting_;
    std::map<qint64, Opened> opened_;
    std::vector<qint64> cpuNs_;
    qint64 added_ = 0, taken_ = 0, held_ = 0;
    bool over_ = false;
    std::vector<std::thread> threads_;
};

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
    double deliveredSeconds = 0; // until the phone's socket had the end
    // The busiest thread of the phone: its share of a core from the go to the end.
    double phoneBusiest = 0;
    const char* phoneBusiestName = "";
    double phoneHeldUp = 0; // seconds the phone stopped reading, its memory full
    ThreadCpu agentBusiest; // the agent's busiest thread during the run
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

    TestPhone keys;
    const auto phone = pairRawPhone(keys, home.path(), port, [&] { pump(100ms); });
    if (!phone)
        return result;
    const QString sessionID = askForAgentOutput(*phone, folder, pump);
    if (sessionID.isEmpty())
        return result;
    result.setUp = true;

    PingProbe probe(port);
    pump(500ms);
    Seen& seen = result.seen;
    seen.kind = kind;
    seen.longAt = burst.longAt;
    seen.burst = &burst;
    seen.got.assign(size_t(burst.lines) + 1, false);
    // Whatever came before the go is not the burst.
    phone->takeBatches(0ms);

    const qint64 pid = agent.processId();
    const double cpuBefore = processCpuSeconds(pid);
    const double mainBefore = mainThreadCpuSeconds(pid);
    const auto agentThreadsBefore = threadCpuSeconds(pid);
    const double phoneReaderBefore = phone->readerCpuSeconds();
    const qint64 phoneGoNs = phone->nsSinceStart();
    probe.reset();
    QElapsedTimer clock;
    clock.start();
    QFile(folder + "/go").open(QIODevice::WriteOnly);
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
    // The phone reads its socket on a thread of its own, opens the frames on
    // three more and checks the lines in order on one: none of them should
    // make the phone the slow end of the road (their CPU shares are shown).
    // This thread hands the frames on and speaks every ten seconds, as a
    // phone does, or the agent drops it as silent.
    std::atomic<bool> burstEnd{false};
    std::atomic<qint64> lastDataNs{clock.nsecsElapsed()};
    std::atomic<qint64> checkerCpuNs{0};
    Openers openers(keys, sessionID, 3);
    std::thread lineChecker([&] {
        while (!burstEnd && clock.nsecsElapsed() - lastDataNs < 30'000'000'000LL) {
            auto opened = openers.next(50ms);
            if (!opened)
                continue;
            for (const QByteArray& data : opened->data) {
                if (seen.burstEnd)
                    break;
                seen.data(data);
                lastDataNs = clock.nsecsElapsed();
                result.seconds = double(lastDataNs) / 1e9;
                if (seen.burstEnd)
                    result.deliveredSeconds = double(opened->arrivedNs - phoneGoNs) / 1e9;
            }
            burstEnd = seen.burstEnd;
        }
        timespec cpu{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        checkerCpuNs = qint64(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
    });
    QElapsedTimer heartbeat;
    heartbeat.start();
    while (!burstEnd && clock.nsecsElapsed() - lastDataNs < 30'000'000'000LL) {
        if (heartbeat.elapsed() > 10000) {
            phone->send("heartbeat", {});
            heartbeat.restart();
        }
        for (RawPhone::Batch& batch : phone->takeBatches(50ms))
            openers.add(std::move(batch));
    }
    lineChecker.join();
    burstOver = true;
    terminalReader.join();
    result.writerSeconds = double(writerNs) / 1e9;
    result.ended = seen.burstEnd;
    result.phoneConnected = phone->isConnected();
    result.cpu = processCpuSeconds(pid) - cpuBefore;
    result.mainCpu = mainThreadCpuSeconds(pid) - mainBefore;
    result.agentBusiest = busiestThread(agentThreadsBefore, threadCpuSeconds(pid));
    result.stallMs = probe.longestMs();
    result.pings = probe.pings();
    const double span = result.seconds > 0 ? result.seconds : 1;
    const std::pair<const char*, double> phoneThreads[] = {
        {"reader", phone->readerCpuSeconds() - phoneReaderBefore},
        {"opener", openers.busiestCpuSeconds()},
        {"checker", double(checkerCpuNs) / 1e9}};
    for (const auto& [name, seconds] : phoneThreads)
        if (seconds / span >= result.phoneBusiest) {
            result.phoneBusiest = seconds / span;
            result.phoneBusiestName = name;
        }
    result.phoneHeldUp = phone->heldUpSeconds();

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
    std::printf(
        "%-7s %-5s %4s %8s %7s %6s %7s %8s %8s %5s %7s %7s %7s %8s %8s %8s %-13s %-22s %s\n",
        "screen", "kind", "MB", "lines", "once%", "order", "twice", "skipped", "vanished", "never",
        "MB/s", "agent", "writer", "cpu s/MB", "main s/MB", "stall ms", "phone busiest",
        "agent busiest", "notes");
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
                if (r.phoneHeldUp > 0)
                    notes << QStringLiteral("the phone stopped reading for %1 s, its memory full")
                                 .arg(r.phoneHeldUp, 0, 'f', 1);
                const QString busiest = QStringLiteral("%1 %2%")
                                            .arg(r.phoneBusiestName)
                                            .arg(100 * r.phoneBusiest, 0, 'f', 0);
                // Its share of a core from the go to the last line checked.
                const QString agentBusiest =
                    QStringLiteral("%1 %2%")
                        .arg(r.agentBusiest.name.left(15))
                        .arg(100 * r.agentBusiest.seconds / std::max(r.seconds, 1e-9), 0, 'f', 0);
                std::printf(
                    "%-7s %-5s %4lld %8lld %7.1f %6lld %7lld %8lld %8lld %5lld %7.2f %7.2f %7.2f "
                    "%8.3f %8.3f %8.1f %-13s %-22s %s\n",
                    qPrintable(name), kindName(kind), size, r.lines,
                    100.0 * double(s.once) / double(r.lines), s.outOfOrder, s.twice, s.noticeLines,
                    vanished, s.neverWritten, r.megabytes / r.seconds,
                    r.deliveredSeconds > 0 ? r.megabytes / r.deliveredSeconds : 0.0,
                    r.writerSeconds > 0 ? r.megabytes / r.writerSeconds : 0.0, r.cpu / r.megabytes,
                    r.mainCpu / r.megabytes, r.stallMs, qPrintable(busiest),
                    qPrintable(agentBusiest), qPrintable(notes.join("; ")));
                std::fflush(stdout);
            }
    return allSetUp ? 0 : 1;
}
