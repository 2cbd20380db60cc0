#pragma once

#include <QtGlobal>

#include <vector>

namespace vantle {

// A set of descriptors watched together through one descriptor of its own,
// which is readable while any of them is: an event loop that watches that
// one learns of all of them at the cost of one. Level-triggered. Used from
// one thread.
class ReadyDescriptors {
public:
    ReadyDescriptors();
    ~ReadyDescriptors();
    ReadyDescriptors(const ReadyDescriptors&) = delete;
    ReadyDescriptors& operator=(const ReadyDescriptors&) = delete;

    // The set's own descriptor, -1 when it could not be made.
    int descriptor() const { return fd_; }
    // Watches `fd` for something to read; false when it cannot be watched.
    bool add(int fd);
    // Before `fd` is closed.
    void remove(int fd);
    // The watched descriptors that have something to read now, without waiting.
    std::vector<int> ready() const;

private:
    int fd_ = -1;
};

} // namespace vantle
