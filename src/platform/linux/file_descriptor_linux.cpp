#include "platform/file_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace vantle::FileDescriptor {

qint64 read(int fd, char* buffer, qint64 length) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, static_cast<size_t>(length));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return kWouldBlock;
        return -1;
    }
}

bool waitReadable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&entry, 1, timeoutMs);
        if (n >= 0)
            return n > 0;
        // Interrupted by a signal: wait again.
        if (errno != EINTR)
            return true; // the read that follows reports the error
    }
}

qint64 readAt(int fd, char* buffer, qint64 length, qint64 offset) {
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd, buffer + got, size_t(length - got), off_t(offset + got));
        if (n == 0)
            break;
        if (n < 0 && errno != EINTR)
            return -1;
        got += std::max<ssize_t>(n, 0);
    }
    return got;
}

qint64 writeAvailable(int fd, const char* data, qint64 length) {
    qint64 written = 0;
    while (written < length) {
        const ssize_t n = ::write(fd, data + written, static_cast<size_t>(length - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        return written > 0 ? written : -1;
    }
    return written;
}

void close(int& fd) {
    if (fd < 0)
        return;
    ::close(fd);
    fd = -1;
}

} // namespace vantle::FileDescriptor
