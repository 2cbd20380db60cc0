#include "platform/linux/running_children.h"

#include "platform/command_runner.h"

#include <csignal>
#include <map>
#include <mutex>

namespace vantle {

namespace {

std::mutex runningLock;
std::atomic<quint64> endedRuns{0};
quint64 stopsSoFar = 0; // calls of endRunningChildren, under runningLock
std::map<pid_t, RunningChildren::Child>& runningChildren() {
    static std::map<pid_t, RunningChildren::Child> running;
    return running;
}

void endChild(pid_t pid, const RunningChildren::Child& child) {
    child.ended->store(true, std::memory_order_relaxed);
    endedRuns.fetch_add(1, std::memory_order_relaxed);
    // A keeper ends what it holds; any other child leads a group of its
    // own, which goes whole.
    ::kill(child.keeper ? pid : -pid, child.keeper ? SIGTERM : SIGKILL);
}

} // namespace

namespace RunningChildren {

quint64 stopsNow() {
    const std::lock_guard<std::mutex> lock(runningLock);
    return stopsSoFar;
}

void list(pid_t pid, const Child& child, quint64 stopsBeforeStart) {
    const std::lock_guard<std::mutex> lock(runningLock);
    if (stopsSoFar != stopsBeforeStart)
        endChild(pid, child);
    else
        runningChildren()[pid] = child;
}

void unlist(pid_t pid) {
    const std::lock_guard<std::mutex> lock(runningLock);
    runningChildren().erase(pid);
}

} // namespace RunningChildren

void endRunningChildren() {
    const std::lock_guard<std::mutex> lock(runningLock);
    ++stopsSoFar;
    for (const auto& [pid, child] : runningChildren())
        endChild(pid, child);
}

quint64 childRunsEnded() {
    return endedRuns.load(std::memory_order_relaxed);
}

} // namespace vantle
