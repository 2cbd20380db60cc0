#pragma once

#include "runtime/cancel_token.h"
#include "runtime/wait_list.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QTimeZone>

class QTimer;

#include <chrono>
#include <map>
#include <memory>

namespace vantle {

using Duration = std::chrono::milliseconds;
using MonotonicTime = std::chrono::steady_clock::time_point;

// Wall time, monotonic time and the one cancellable sleep that every loop and
// wait uses. Tests install a ManualClock and drive time by hand.
class Clock {
public:
    virtual ~Clock() = default;

    virtual QDateTime now() const = 0;
    virtual MonotonicTime monotonicNow() const = 0;

    // Suspends the calling coroutine for `duration`. Gives true when the full
    // time passed, false when `token` was cancelled first (at once when it
    // already was). Must be awaited on the main thread.
    QCoro::Task<bool> sleep(Duration duration, CancelToken token = {});

    // The clock in use program-wide: the system clock unless a test set another.
    static Clock& current();
    static void setCurrent(Clock* clock); // nullptr restores the system clock

protected:
    struct Sleeper;
    // Arms a wake-up for `sleeper` after `duration`; the clock calls
    // Sleeper::wake(true) when it is due.
    virtual void schedule(const std::shared_ptr<Sleeper>& sleeper, Duration duration) = 0;
    virtual void unschedule(const std::shared_ptr<Sleeper>& sleeper) = 0;

    struct Sleeper {
        WaitList sleeping;
        bool finished = false;
        bool completed = false;
        void wake(bool completedFully);
    };
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;
    MonotonicTime monotonicNow() const override;

protected:
    void schedule(const std::shared_ptr<Sleeper>& sleeper, Duration duration) override;
    void unschedule(const std::shared_ptr<Sleeper>& sleeper) override;

private:
    std::map<Sleeper*, std::unique_ptr<QTimer>> timers_;
};

// A clock that moves only when told. Sleepers whose deadline is reached wake
// inside advance(), in deadline order.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC));
    // Sleeps still pending wake as interrupted.
    ~ManualClock() override;

    QDateTime now() const override { return wall_; }
    MonotonicTime monotonicNow() const override { return mono_; }

    void advance(Duration by);
    void setNow(const QDateTime& wall) { wall_ = wall; }
    int pendingSleepers() const { return static_cast<int>(sleepers_.size()); }

protected:
    void schedule(const std::shared_ptr<Sleeper>& sleeper, Duration duration) override;
    void unschedule(const std::shared_ptr<Sleeper>& sleeper) override;

private:
    QDateTime wall_;
    MonotonicTime mono_{};
    std::multimap<MonotonicTime, std::shared_ptr<Sleeper>> sleepers_;
};

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::setCurrent(&clock); }
    ~ScopedClock() { Clock::setCurrent(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

} // namespace vantle
