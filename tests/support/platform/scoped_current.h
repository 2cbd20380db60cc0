#pragma once

namespace vantle {

// Installs `Interface`'s program-wide instance (its setCurrent) for the
// lifetime of the object, and puts the system's back after (tests).
template <typename Interface> class ScopedCurrent {
public:
    explicit ScopedCurrent(const Interface& instance) { Interface::setCurrent(&instance); }
    ~ScopedCurrent() { Interface::setCurrent(nullptr); }
    ScopedCurrent(const ScopedCurrent&) = delete;
    ScopedCurrent& operator=(const ScopedCurrent&) = delete;
};

} // namespace vantle
