#include "terminals/input_chain.h"

#include "runtime/wait_list.h"

namespace vantle {

// One queued input: its outcome once finished, and who waits for it.
struct InputChain::Link {
    bool done = false;
    bool result = false;
    WaitList finished;

    void finish(bool outcome) {
        result = outcome;
        done = true;
        finished.wakeAll();
    }
};

QCoro::Task<void> InputChain::run(std::shared_ptr<Link> previous, std::shared_ptr<Link> link,
                                  std::shared_ptr<bool> open, Input input) {
    if (previous && !previous->done)
        co_await previous->finished;
    previous.reset();
    // A session removed meanwhile is typed into no more.
    const bool outcome = *open ? co_await input() : false;
    link->finish(outcome);
}

QCoro::Task<bool> InputChain::enqueue(QUuid sessionID, Input input) {
    Queue& queue = queues_[sessionID];
    if (!queue.open)
        queue.open = std::make_shared<bool>(true);
    std::shared_ptr<Link> previous = std::move(queue.tail);
    auto link = std::make_shared<Link>();
    queue.tail = link;
    run(std::move(previous), link, queue.open, std::move(input)); // runs on its own; we only wait
    if (!link->done)
        co_await link->finished;
    co_return link->result;
}

void InputChain::prune(const QSet<QUuid>& keep) {
    for (auto it = queues_.begin(); it != queues_.end();) {
        if (keep.contains(it.key())) {
            ++it;
        } else {
            *it->open = false;
            it = queues_.erase(it);
        }
    }
}

} // namespace vantle
