#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace vantle::test {

// Watches whether a running agent's main thread is held, from outside and
// apart from a slow machine. A WebSocket connection of its own that never
// authenticates, so that no output ever queues before its answers, is pinged
// every few milliseconds; the agent answers pings, and the upgrade that opens
// the connection, on its main thread. Each wait for an answer is taken less
// the time the agent's main thread and the watch's own thread spent ready to
// run but waiting for a CPU (the kernel's schedstat): what remains is the time
// the main thread was busy or blocked, which the load of the machine does not
// explain. A wait still on its way counts as far as it has come, so a main
// thread held for good is seen while it is held.
class MainThreadWatch {
public:
    using Milliseconds = std::chrono::milliseconds;
    // Longer than any answer the main thread owes, even in the sanitizer
    // build: only a held main thread comes near it.
    static constexpr Milliseconds kHeldLimit{10000};

    struct Figures {
        int answers = 0;
        // The longest wait for an answer, as the clock on the wall saw it.
        Milliseconds longest{0};
        // The longest wait less what the scheduler explains.
        Milliseconds longestHeld{0};
    };

    // The agent listening on 127.0.0.1:`port`, whose process (and main thread)
    // is `pid`.
    MainThreadWatch(quint16 port, qint64 pid);
    ~MainThreadWatch();
    MainThreadWatch(const MainThreadWatch&) = delete;
    MainThreadWatch& operator=(const MainThreadWatch&) = delete;

    Figures figures() const;
    // "N answers, longest X ms on the clock, Y ms held beyond the scheduler".
    std::string told() const;
    // Succeeds while no wait, less the scheduler's part, passed `limit`.
    ::testing::AssertionResult neverHeld(Milliseconds limit = kHeldLimit) const;

private:
    struct Wait;
    void run();
    bool waitForAnswer(int fd, bool upgrade);
    void note(const Wait& wait, bool answered);

    const quint16 port_;
    const qint64 pid_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    Figures figures_;
    std::thread thread_;
};

} // namespace vantle::test
