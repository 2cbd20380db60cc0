#pragma once

// First: moc cannot parse the standard <concepts> that <coroutine> brings in
// unless a Qt header came before it.
#include <QtGlobal>

#include <coroutine>
#include <cstddef>
#include <deque>

namespace vantle {

// Coroutines parked until their owner says that what they wait for happened:
// the one awaiter behind the project's hand-made waits (a pass to finish, a
// walk to end, a turn to come). `co_await list` always parks; the waiter
// checks its own condition before and, where a wake may come early, after.
//
// A woken coroutine runs inside wake…() and may destroy the list's owner: the
// list is not touched after it resumes anyone. Coroutines still parked when
// the list goes are never resumed, so an owner wakes or ends them first.
// Main thread only.
class WaitList {
public:
    WaitList() = default;
    WaitList(const WaitList&) = delete;
    WaitList& operator=(const WaitList&) = delete;

    // Trivially destructible and holding only a reference, so the awaiter is
    // safe as a temporary of a co_await even where g++ 12 destroys it twice.
    struct Awaiter {
        WaitList& list;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) { list.parked_.push_back(handle); }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() noexcept { return Awaiter{*this}; }

    bool empty() const { return parked_.empty(); }
    std::size_t size() const { return parked_.size(); }

    // Resumes every coroutine parked now, oldest first. One that parks again
    // while this runs waits for the next wake.
    void wakeAll();
    // Resumes the coroutine parked longest; false when none is.
    bool wakeOne();

private:
    std::deque<std::coroutine_handle<>> parked_;
};

} // namespace vantle
