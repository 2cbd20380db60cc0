#pragma once

#include <sys/resource.h>
#include <unistd.h>

namespace vantle::test {

// Lowers this process's soft descriptor limit to the lowest free descriptor
// number, so that no descriptor is free, until restore() or the end of the
// object. Descriptors a test needs must be opened before.
class DescriptorSqueeze {
public:
    DescriptorSqueeze() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~DescriptorSqueeze() { restore(); }
    DescriptorSqueeze(const DescriptorSqueeze&) = delete;
    DescriptorSqueeze& operator=(const DescriptorSqueeze&) = delete;

    bool leaveNoneFree() {
        const int lowestFree = ::dup(0);
        ::close(lowestFree);
        struct rlimit tight = saved_;
        tight.rlim_cur = rlim_t(lowestFree);
        squeezed_ = ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
        return squeezed_;
    }
    void restore() {
        if (squeezed_)
            ::setrlimit(RLIMIT_NOFILE, &saved_);
        squeezed_ = false;
    }

private:
    struct rlimit saved_ {};
    bool squeezed_ = false;
};

} // namespace vantle::test
