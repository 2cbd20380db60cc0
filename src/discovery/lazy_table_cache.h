#pragma once

#include "discovery/discovery_log.h"
#include "runtime/clock.h"
#include "platform/process_table.h"
#include "runtime/wait_list.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vantle {

// A cache built by walking the process table, rebuilt off the main thread
// when it is older than its time to live. Walks asked for while one runs
// share it. A walk that cannot list the table keeps the previous cache.
// Main thread only.
template <typename Cache> class LazyTableCache {
public:
    using Walk = std::function<std::optional<Cache>(const ProcessTable&)>;

    LazyTableCache(Duration ttl, Walk walk)
        : state_(std::make_shared<State>()), ttl_(ttl), walk_(std::move(walk)) {}

    const Cache& cache() const { return state_->cache; }
    int walks() const { return state_->walks; }

    // Strictly more than the time to live since the last walk ended.
    bool isStale() const {
        return !state_->lastWalk || Clock::current().monotonicNow() - *state_->lastWalk > ttl_;
    }

    QCoro::Task<void> refreshIfStale() {
        if (state_->walking || isStale())
            co_await refresh();
    }

    // Starts a walk when stale without waiting for it. The walk starts from
    // the event loop, so the caller always reads the cache as it was, even
    // when a walk would end at once.
    void refreshInBackgroundIfStale() {
        if (state_->walking || state_->posted || !isStale())
            return;
        state_->posted = true;
        QTimer::singleShot(0, [state = state_, walk = walk_] {
            state->posted = false;
            run(state, walk);
        });
    }

    QCoro::Task<void> refresh() { return run(state_, walk_); }

private:
    struct State;

    // `state` outlives a dropped owner.
    static QCoro::Task<void> run(std::shared_ptr<State> state, Walk walk) {
        if (state->walking) {
            co_await state->walked;
            co_return;
        }
        state->walking = true;
        const ProcessTable* table = &ProcessTable::current();
        // Named, not a temporary of the await: g++ 12 would destroy it twice.
        auto future = QtConcurrent::run([table, walk] {
            std::optional<Cache> walked = walk(*table);
            if (!walked)
                qCDebug(lcDiscovery) << "process table could not be listed; previous cache kept";
            return walked;
        });
        std::optional<Cache> walked = co_await future;
        if (walked)
            state->cache = std::move(*walked);
        state->lastWalk = Clock::current().monotonicNow();
        ++state->walks;
        state->walking = false;
        state->walked.wakeAll();
    }

    struct State {
        Cache cache;
        std::optional<MonotonicTime> lastWalk;
        bool walking = false;
        bool posted = false; // a background walk waits for the event loop
        int walks = 0;
        WaitList walked; // the walks that joined the running one
    };

    std::shared_ptr<State> state_;
    Duration ttl_;
    Walk walk_;
};

} // namespace vantle
