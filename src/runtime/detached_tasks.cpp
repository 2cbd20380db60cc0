#include "runtime/detached_tasks.h"

#include "runtime/work_under_way.h"

namespace vantle::DetachedTasks {

namespace {

int runningCount = 0;

QCoro::Task<void> tracked(QCoro::Task<void> task) {
    const WorkUnderWay::Mark mark;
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
    WorkUnderWay::drain(limit);
    return runningCount == 0;
}

} // namespace vantle::DetachedTasks
