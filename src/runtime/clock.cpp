#include "runtime/clock.h"

#include <QTimer>

#include <utility>

namespace vantle {

namespace {
Clock* installedClock = nullptr;
} // namespace

Clock& Clock::current() {
    static SystemClock systemClock;
    return installedClock ? *installedClock : systemClock;
}

void Clock::setCurrent(Clock* clock) {
    installedClock = clock;
}

void Clock::Sleeper::wake(bool completedFully) {
    if (finished)
        return;
    finished = true;
    completed = completedFully;
    sleeping.wakeAll();
}

QCoro::Task<bool> Clock::sleep(Duration duration, CancelToken token) {
    // Nothing to wait for: a spent duration, or a token already cancelled.
    if (token.isCancelled() || duration.count() <= 0)
        co_return !token.isCancelled();
    const auto sleeper = std::make_shared<Sleeper>();
    const std::weak_ptr<Sleeper> weak = sleeper;
    Clock* owner = this;
    const int cancelId = token.onCancel([weak, owner] {
        if (auto s = weak.lock(); s && !s->finished) {
            owner->unschedule(s);
            s->wake(false);
        }
    });
    schedule(sleeper, duration);
    if (!sleeper->finished)
        co_await sleeper->sleeping;
    token.removeCallback(cancelId);
    co_return sleeper->completed;
}

QDateTime SystemClock::now() const {
    return QDateTime::currentDateTimeUtc();
}

MonotonicTime SystemClock::monotonicNow() const {
    return std::chrono::steady_clock::now();
}

void SystemClock::schedule(const std::shared_ptr<Sleeper>& sleeper, Duration duration) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    std::weak_ptr<Sleeper> weak = sleeper;
    QObject::connect(timer.get(), &QTimer::timeout, [this, weak] {
        auto s = weak.lock();
        if (!s)
            return;
        // Drop the timer before resuming: the resumed coroutine may sleep again.
        auto it = timers_.find(s.get());
        if (it != timers_.end()) {
            it->second.release()->deleteLater();
            timers_.erase(it);
        }
        s->wake(true);
    });
    timer->start(std::max<qint64>(0, duration.count()));
    timers_[sleeper.get()] = std::move(timer);
}

void SystemClock::unschedule(const std::shared_ptr<Sleeper>& sleeper) {
    auto it = timers_.find(sleeper.get());
    if (it == timers_.end())
        return;
    it->second->stop();
    it->second.release()->deleteLater();
    timers_.erase(it);
}

ManualClock::ManualClock(QDateTime start) : wall_(std::move(start)) {}

ManualClock::~ManualClock() {
    // Time goes on after a test as it does for real: what still sleeps here
    // wakes, interrupted, and runs to its end instead of staying suspended.
    const auto pending = std::exchange(sleepers_, {});
    for (const auto& [deadline, sleeper] : pending)
        sleeper->wake(false);
    // Sleeps begun meanwhile on this clock never end; their tokens no longer reach it.
    for (const auto& [deadline, sleeper] : sleepers_)
        sleeper->finished = true;
}

void ManualClock::advance(Duration by) {
    const MonotonicTime target = mono_ + by;
    // Wake due sleepers one at a time; a woken coroutine may add new ones that
    // are also due before `target`.
    while (!sleepers_.empty() && sleepers_.begin()->first <= target) {
        auto it = sleepers_.begin();
        const auto step = it->first - mono_;
        mono_ = it->first;
        wall_ = wall_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(step).count());
        auto sleeper = it->second;
        sleepers_.erase(it);
        sleeper->wake(true);
    }
    const auto rest = target - mono_;
    wall_ = wall_.addMSecs(std::chrono::duration_cast<std::chrono::milliseconds>(rest).count());
    mono_ = target;
}

void ManualClock::schedule(const std::shared_ptr<Sleeper>& sleeper, Duration duration) {
    sleepers_.emplace(mono_ + duration, sleeper);
}

void ManualClock::unschedule(const std::shared_ptr<Sleeper>& sleeper) {
    std::erase_if(sleepers_, [&](const auto& entry) { return entry.second == sleeper; });
}

} // namespace vantle
