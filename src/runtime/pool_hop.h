#pragma once

// First: moc cannot parse the standard <concepts> that <coroutine> brings in
// unless a Qt header came before it.
#include <QtGlobal>

#include <QCoro/QCoroTask>
#include <QThreadPool>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QObject;

namespace vantle {

namespace PoolHopDetail {

// The object through which a hop comes back to the thread that awaited it.
QObject* returnContext();

// Trivially destructible and holding only pointers, so the awaiter is safe as
// a temporary of a co_await even where g++ 12 destroys it twice.
struct Awaiter {
    QThreadPool* pool;
    std::function<void()>* job;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() const noexcept {}
};

} // namespace PoolHopDetail

// Runs `work` on a thread of `pool` and resumes the caller on its own thread
// with the result. The caller pays one queued call for the way back; awaiting
// a QFuture instead builds a watcher object and is woken by several events.
// Name the task before awaiting it (docs/coroutines.md): `work` is a
// temporary of the co_await expression otherwise.
template <typename Work>
auto onPool(QThreadPool& pool, Work work) -> QCoro::Task<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    // Shared with the job: the result has a home even if this frame goes first.
    auto result = std::make_shared<std::optional<Result>>();
    std::function<void()> job = [result, work = std::move(work)]() mutable {
        result->emplace(work());
    };
    PoolHopDetail::Awaiter hop{&pool, &job};
    co_await hop;
    co_return std::move(**result);
}

// The same on the program-wide pool.
template <typename Work> auto onPool(Work work) {
    return onPool(*QThreadPool::globalInstance(), std::move(work));
}

} // namespace vantle
