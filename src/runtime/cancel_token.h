#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace vantle {

// A shared flag that ends waits and loops. Copies share one state; cancelling
// any copy cancels them all. Main thread only.
class CancelToken {
public:
    CancelToken() : state_(std::make_shared<State>()) {}

    void cancel();
    bool isCancelled() const { return state_->cancelled; }

    // Calls `callback` once when cancelled (at once if already). The returned
    // id removes it again.
    int onCancel(std::function<void()> callback);
    void removeCallback(int id);

private:
    struct State {
        bool cancelled = false;
        int nextId = 1;
        std::vector<std::pair<int, std::function<void()>>> callbacks;
    };
    std::shared_ptr<State> state_;
};

} // namespace vantle
