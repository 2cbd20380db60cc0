#pragma once

#include <functional>
#include <utility>

namespace vantle {

// A stored field that tells its owner when it changes: an assignment notifies
// only when the new value differs, an in-place edit always notifies.
template <typename T> class Observed {
public:
    Observed(std::function<void()> notify, T initial = T{})
        : value_(std::move(initial)), notify_(std::move(notify)) {}

    const T& get() const { return value_; }
    const T& operator()() const { return value_; }

    // Only instantiated for types that compare; containers use edit().
    void set(T value) {
        if (value_ == value)
            return;
        value_ = std::move(value);
        notify_();
    }

    // Runs `edit` on the stored value (insert, remove, increment) and notifies.
    template <typename Edit> decltype(auto) edit(Edit&& edit) {
        struct Notify {
            const std::function<void()>& notify;
            ~Notify() { notify(); }
        } notifyAfter{notify_};
        return std::forward<Edit>(edit)(value_);
    }

private:
    T value_;
    std::function<void()> notify_;
};

} // namespace vantle
