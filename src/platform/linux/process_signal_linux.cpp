#include "platform/process_signal.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace vantle {

std::optional<ProcessHandle> ProcessHandle::open(int pid) {
    if (pid <= 0)
        return std::nullopt;
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    if (fd < 0)
        return std::nullopt;
    return ProcessHandle(static_cast<int>(fd), pid);
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(other.pid_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        pid_ = other.pid_;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ProcessHandle::hasEnded() const {
    if (fd_ < 0)
        return true;
    // The handle turns readable once the process has ended.
    pollfd ended{fd_, POLLIN, 0};
    return ::poll(&ended, 1, 0) == 1;
}

bool ProcessHandle::signal(int signal) const {
    return fd_ >= 0 && ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0;
}

bool ProcessHandle::terminate() const {
    return signal(SIGTERM);
}

bool ProcessHandle::kill() const {
    return signal(SIGKILL);
}

bool processExists(int pid) {
    // Another user's process refuses the signal, yet exists.
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

} // namespace vantle
