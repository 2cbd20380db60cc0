#pragma once

#include "discovery/discovery_log.h"
#include "platform/clock.h"
#include "platform/process_table.h"
#include "platform/wait_list.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTask>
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

    // Starts a walk when stale without waiting for it.
    void refreshInBackgroundIfStale() {
        if (!state_->walking && isStale())
            refresh();
    }

    QCoro::Task<void> refresh() {
        const std::shared_ptr<State> state = state_; // outlives a dropped owner
        if (state->walking) {
            co_await state->walked;
            co_return;
        }
        state->walking = true;
        const ProcessTable* table = &ProcessTable::current();
        Walk walk = walk_;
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

private:
    struct State {
        Cache cache;
        std::optional<MonotonicTime> lastWalk;
        bool walking = false;
        int walks = 0;
        WaitList walked; // the walks that joined the running one
    };

    std::shared_ptr<State> state_;
    Duration ttl_;
    Walk walk_;
};

} // namespace vantle
