#include "platform/ready_descriptors.h"

#include <cerrno>
#include <sys/epoll.h>
#include <unistd.h>

namespace vantle {

ReadyDescriptors::ReadyDescriptors() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

ReadyDescriptors::~ReadyDescriptors() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ReadyDescriptors::add(int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return fd_ >= 0 && ::epoll_ctl(fd_, EPOLL_CTL_ADD, fd, &event) == 0;
}

void ReadyDescriptors::remove(int fd) {
    if (fd_ >= 0)
        ::epoll_ctl(fd_, EPOLL_CTL_DEL, fd, nullptr);
}

std::vector<int> ReadyDescriptors::ready() const {
    std::vector<int> fds;
    if (fd_ < 0)
        return fds;
    epoll_event events[64];
    int n;
    do {
        n = ::epoll_wait(fd_, events, 64, 0);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i)
        fds.push_back(events[i].data.fd);
    return fds;
}

} // namespace vantle
