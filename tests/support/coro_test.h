#pragma once

#include "support/wait_limit.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>

namespace vantle::test {

// Runs a coroutine to its end on the test's event loop. Returns nullopt (and
// fails the test) when it does not finish in time. Coroutines under test must
// not throw: a throwing QCoro task never completes.
template <typename T>
std::optional<T> runTask(QCoro::Task<T> task,
                         std::chrono::milliseconds limit = kWaitLimit) {
    std::optional<T> result;
    bool done = false;
    QEventLoop loop;
    auto continuation = [&](T value) {
        result = std::move(value);
        done = true;
        loop.quit();
    };
    auto chained = task.then(continuation);
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    EXPECT_TRUE(done) << "coroutine did not finish within " << limit.count() << " ms";
    return result;
}

inline bool runTask(QCoro::Task<void> task,
                    std::chrono::milliseconds limit = kWaitLimit) {
    bool done = false;
    QEventLoop loop;
    auto chained = task.then([&] {
        done = true;
        loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    if (!done)
        loop.exec();
    EXPECT_TRUE(done) << "coroutine did not finish within " << limit.count() << " ms";
    return done;
}

// Spins the event loop until the predicate holds or the limit passes.
inline bool waitUntil(const std::function<bool()>& predicate,
                      std::chrono::milliseconds limit = kWaitLimit) {
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace vantle::test
