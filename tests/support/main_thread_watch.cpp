#include "support/main_thread_watch.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle::test {

namespace {

using Clock = std::chrono::steady_clock;

// Nanoseconds a thread spent ready to run but waiting for a CPU, from its
// schedstat (run time, wait time, time slices); 0 when it cannot be read.
qint64 waitedForCpuNs(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[128] = {};
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    long long run = 0, waited = 0;
    return got > 0 && std::sscanf(text, "%lld %lld", &run, &waited) == 2 ? waited : 0;
}

int connectFrom(quint16 port, int attempt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A loopback address of its own each time: strangers are counted and
    // admitted per address, and the test's phones come from 127.0.0.1.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(0x7f000300u | quint32(1 + attempt % 250));
    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes) {
    return ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
}

QByteArray maskedFrame(unsigned char opcode, const QByteArray& payload) {
    QByteArray frame;
    frame.append(char(0x80 | opcode));
    frame.append(char(0x80 | payload.size())); // control frames: at most 125 bytes
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    for (qsizetype i = 0; i < payload.size(); ++i)
        frame.append(char(payload[i] ^ mask[i % 4]));
    return frame;
}

} // namespace

// One wait for an answer: when it began, and the CPU waits counted so far.
struct MainThreadWatch::Wait {
    Clock::time_point began;
    qint64 agentWaitedNs;
    qint64 ownWaitedNs;
    std::string agentPath;
};

MainThreadWatch::MainThreadWatch(quint16 port, qint64 pid) : port_(port), pid_(pid) {
    thread_ = std::thread([this] { run(); });
}

MainThreadWatch::~MainThreadWatch() {
    stop_ = true;
    thread_.join();
}

MainThreadWatch::Figures MainThreadWatch::figures() const {
    const std::lock_guard lock(mutex_);
    return figures_;
}

std::string MainThreadWatch::told() const {
    const Figures seen = figures();
    return std::to_string(seen.answers) + " answers from the main thread, the longest " +
           std::to_string(seen.longest.count()) + " ms on the clock, " +
           std::to_string(seen.longestHeld.count()) + " ms held beyond waits for a CPU";
}

::testing::AssertionResult MainThreadWatch::neverHeld(Milliseconds limit) const {
    const Figures seen = figures();
    if (seen.answers > 0 && seen.longestHeld <= limit)
        return ::testing::AssertionSuccess() << told();
    return ::testing::AssertionFailure()
           << (seen.answers == 0
                   ? "the main thread never answered: "
                   : "the main thread was held past " + std::to_string(limit.count()) + " ms: ")
           << told();
}

void MainThreadWatch::note(const Wait& wait, bool answered) {
    const auto took = std::chrono::duration_cast<Milliseconds>(Clock::now() - wait.began);
    const qint64 schedulerNs = (waitedForCpuNs(wait.agentPath.c_str()) - wait.agentWaitedNs) +
                               (waitedForCpuNs("/proc/thread-self/schedstat") - wait.ownWaitedNs);
    const Milliseconds held =
        std::max(Milliseconds(0), took - Milliseconds(std::max<qint64>(0, schedulerNs) / 1000000));
    const std::lock_guard lock(mutex_);
    figures_.longest = std::max(figures_.longest, took);
    figures_.longestHeld = std::max(figures_.longestHeld, held);
    if (answered)
        ++figures_.answers;
}

// Waits for the upgrade's answer or a pong, noting the wait as it goes;
// false when the connection is gone, refused or the watch stops.
bool MainThreadWatch::waitForAnswer(int fd, bool upgrade) {
    const std::string agentPath =
        "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/schedstat";
    const Wait wait{Clock::now(), waitedForCpuNs(agentPath.c_str()),
                    waitedForCpuNs("/proc/thread-self/schedstat"), agentPath};
    if (!writeAll(fd, upgrade ? QByteArray("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                                           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                           "Sec-WebSocket-Version: 13\r\n\r\n")
                              : maskedFrame(0x9, "watch")))
        return false;
    QByteArray received;
    while (!stop_) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) {
            note(wait, false);
            continue;
        }
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got <= 0)
            return false;
        received.append(buffer, got);
        if (upgrade) {
            if (!received.contains("\r\n\r\n"))
                continue;
            note(wait, true); // a refusal is the main thread's answer too
            return received.startsWith("HTTP/1.1 101");
        }
        // Server frames are unmasked; a stranger is sent control frames only.
        while (received.size() >= 2) {
            const int opcode = received[0] & 0x0f;
            const int length = received[1] & 0x7f;
            if (length > 125 || received.size() < 2 + length)
                break;
            const QByteArray payload = received.mid(2, length);
            received.remove(0, 2 + length);
            if (opcode == 0xA) {
                note(wait, true);
                return true;
            }
            if (opcode == 0x8)
                return false;
            if (opcode == 0x9 && !writeAll(fd, maskedFrame(0xA, payload)))
                return false;
        }
    }
    return false;
}

void MainThreadWatch::run() {
    for (int attempt = 0; !stop_; ++attempt) {
        const int fd = connectFrom(port_, attempt);
        if (fd >= 0 && waitForAnswer(fd, true)) {
            // The agent closes a stranger after a while: then a new one.
            while (!stop_ && waitForAnswer(fd, false))
                std::this_thread::sleep_for(Milliseconds(5));
        }
        if (fd >= 0)
            ::close(fd);
        if (!stop_)
            std::this_thread::sleep_for(Milliseconds(20));
    }
}

} // namespace vantle::test
