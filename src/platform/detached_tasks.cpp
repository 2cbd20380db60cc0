#include "platform/detached_tasks.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

namespace vantle::DetachedTasks {

namespace {

int runningCount = 0;

QCoro::Task<void> tracked(QCoro::Task<void> task) {
    ++runningCount;
    co_await task;
    --runningCount;
}

} // namespace

void start(QCoro::Task<void> task) {
    tracked(std::move(task));
}

int running() {
    return runningCount;
}

bool drain(std::chrono::milliseconds limit) {
    if (runningCount == 0 || !QCoreApplication::instance())
        return runningCount == 0;
    const QDeadlineTimer deadline(limit);
    QTimer tick; // wakes the wait below to look at the deadline
    tick.start(50);
    while (runningCount > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return runningCount == 0;
}

} // namespace vantle::DetachedTasks
