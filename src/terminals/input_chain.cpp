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
                                  Input input) {
    if (previous && !previous->done)
        co_await previous->finished;
    previous.reset();
    const bool outcome = co_await input();
    link->finish(outcome);
}

QCoro::Task<bool> InputChain::enqueue(QUuid sessionID, Input input) {
    std::shared_ptr<Link> previous = links_.value(sessionID);
    auto link = std::make_shared<Link>();
    links_.insert(sessionID, link);
    run(std::move(previous), link, std::move(input)); // runs on its own; we only wait
    if (!link->done)
        co_await link->finished;
    co_return link->result;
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
