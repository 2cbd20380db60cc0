#pragma once

#include <QCoro/QCoroTask>

#include <chrono>

namespace vantle {

// Work whose end resumes a coroutine from outside the objects that await it:
// a job on a thread pool, a child program, a detached task. At quit, and when
// a core stops, such work ends while everything it may resume into is still
// there; resumed later it would find its owner gone.
namespace WorkUnderWay {

// Counts one piece of work for as long as it lives.
class Mark {
public:
    Mark();
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;
};

// Pieces counted now, with the jobs busy on the program-wide pool (where
// QtConcurrent runs its work).
int count();

// Waits, the event loop running, until nothing is under way and what ended
// has been delivered, or `limit` passed; true when nothing is left.
// Real time, also under a manual clock: it waits for real programs.
QCoro::Task<bool> settled(std::chrono::milliseconds limit);

// The same, running the event loop itself: at quit and between tests.
bool drain(std::chrono::milliseconds limit);

} // namespace WorkUnderWay

} // namespace vantle
