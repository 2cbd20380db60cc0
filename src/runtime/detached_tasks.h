#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

namespace vantle {

// Work that runs on its own, with no owner awaiting it (a tmux command that
// closes a pipe, a git lookup). It is counted so that the program, and each
// test, lets it end before going on: a task still suspended when the event
// loop stops for good would never end and its frame would be lost.
namespace DetachedTasks {

// Lets `task` (already started) run to its end on its own.
void start(QCoro::Task<void> task);

// How many started tasks have not ended yet.
int running();

// Runs the event loop until every started task, and all other work under way
// (WorkUnderWay), has ended or `limit` passed; true when no task is left.
// Every program such a task runs has a time limit.
bool drain(std::chrono::milliseconds limit);

} // namespace DetachedTasks

} // namespace vantle
