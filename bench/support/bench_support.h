#pragma once

#include <QCoro/QCoroTask>
#include <QEventLoop>

#include <ctime>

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

} // namespace vantle
