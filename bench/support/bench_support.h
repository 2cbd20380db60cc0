#pragma once

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <ctime>
#include <optional>

namespace vantle {

// CPU time of the calling thread: what a pass costs the main thread.
inline double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Runs the event loop until `task` ends.
template <typename T> void runToEnd(QCoro::Task<T> task) {
    QEventLoop loop;
    bool done = false;
    auto chained = task.then([&] {
        done = true;
        loop.quit();
    });
    if (!done)
        loop.exec();
}

// Runs the event loop until `task` ends and gives its result.
template <typename T> T finish(QCoro::Task<T> task) {
    std::optional<T> result;
    auto chained = task.then([&](T value) { result = std::move(value); });
    while (!result)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return *result;
}

} // namespace vantle
