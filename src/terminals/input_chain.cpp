#include "terminals/input_chain.h"

#include <coroutine>
#include <vector>

namespace vantle {

// One queued input: its outcome once finished, and who waits for it.
struct InputChain::Link {
    bool done = false;
    bool result = false;
    std::vector<std::coroutine_handle<>> waiters;

    void finish(bool outcome) {
        result = outcome;
        done = true;
        auto ready = std::move(waiters);
        for (auto handle : ready)
            handle.resume();
    }
};

namespace {

template <typename Link> struct LinkAwaiter {
    std::shared_ptr<Link> link;
    bool await_ready() const { return !link || link->done; }
    void await_suspend(std::coroutine_handle<> handle) { link->waiters.push_back(handle); }
    bool await_resume() const { return link && link->result; }
};

} // namespace

QCoro::Task<void> InputChain::run(std::shared_ptr<Link> previous, std::shared_ptr<Link> link,
                                  Input input) {
    // Awaiters are named: g++ 12 destroys a braced temporary in co_await twice.
    LinkAwaiter<Link> earlier{std::move(previous)};
    co_await earlier;
    const bool outcome = co_await input();
    link->finish(outcome);
}

QCoro::Task<bool> InputChain::enqueue(QUuid sessionID, Input input) {
    std::shared_ptr<Link> previous = links_.value(sessionID);
    auto link = std::make_shared<Link>();
    links_.insert(sessionID, link);
    run(std::move(previous), link, std::move(input)); // runs on its own; we only wait
    LinkAwaiter<Link> mine{link};
    co_return co_await mine;
}

void InputChain::prune(const QSet<QUuid>& keep) {
    for (auto it = links_.begin(); it != links_.end();) {
        if (keep.contains(it.key()))
            ++it;
        else
            it = links_.erase(it);
    }
}

} // namespace vantle
