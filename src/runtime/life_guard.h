#pragma once

#include <memory>

namespace vantle {

// Tells the coroutines of an object that is no QObject whether the object
// still lives: each takes a watch before its first await and checks it after
// every await before touching a member (docs/coroutines.md). A copy of the
// object is another object, with a guard of its own.
class LifeGuard {
public:
    class Watch {
    public:
        bool alive() const { return !token_.expired(); }

    private:
        friend class LifeGuard;
        explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
        std::weak_ptr<const int> token_;
    };

    LifeGuard() = default;
    LifeGuard(const LifeGuard&) : LifeGuard() {}
    LifeGuard& operator=(const LifeGuard&) { return *this; }

    Watch watch() const { return Watch(token_); }

private:
    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

} // namespace vantle
