#include "runtime/cancel_token.h"

namespace vantle {

void CancelToken::cancel() {
    if (state_->cancelled)
        return;
    state_->cancelled = true;
    auto callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
    for (auto& [id, callback] : callbacks)
        callback();
}

int CancelToken::onCancel(std::function<void()> callback) {
    if (state_->cancelled) {
        callback();
        return 0;
    }
    const int id = state_->nextId++;
    state_->callbacks.emplace_back(id, std::move(callback));
    return id;
}

void CancelToken::removeCallback(int id) {
    auto& callbacks = state_->callbacks;
    std::erase_if(callbacks, [id](const auto& entry) { return entry.first == id; });
}

} // namespace vantle
