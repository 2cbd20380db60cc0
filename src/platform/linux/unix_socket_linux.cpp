#include "platform/unix_socket.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantle::UnixSocket {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A non-blocking stream socket connected to `path`, or -1. A listener whose
// queue is full refuses at once (EAGAIN) instead of making us wait.
int connectNonBlocking(const QString& path) {
    const QByteArray bytes = addressBytes(path);
    if (bytes.isEmpty())
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

bool peerIsUser(int fd) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}

QByteArray addressBytes(const QString& path) {
    const QByteArray bytes = QFile::encodeName(path);
    static_assert(kMaxPathBytes < sizeof(sockaddr_un::sun_path));
    if (bytes.size() > kMaxPathBytes)
        return {};
    return bytes;
}

int connect(const QString& path) {
    const int fd = connectNonBlocking(path);
    if (fd < 0)
        return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

void shutdownBoth(int fd) {
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

bool deliver(const QString& path, const QByteArray& bytes, std::chrono::milliseconds limit) {
    const int fd = connectNonBlocking(path);
    if (fd < 0)
        return false;
    // What we type would run as whoever listens: only a wrapper of our own user gets it.
    if (!peerIsUser(fd)) {
        ::close(fd);
        return false;
    }
    const auto deadline = SteadyClock::now() + limit;
    qint64 sent = 0;
    const qint64 total = bytes.size();
    bool halfClosed = false;
    bool ok = false;
    char discard[65536];

    for (;;) {
        if (sent == total && !halfClosed) {
            ::shutdown(fd, SHUT_WR);
            halfClosed = true;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (left.count() <= 0) {
            // The peer took every byte but did not confirm in time: the bytes
            // are in its queue, so they count as handed over.
            ok = sent == total;
            break;
        }
        pollfd entry{fd, static_cast<short>(POLLIN | (sent < total ? POLLOUT : 0)), 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (entry.revents & (POLLIN | POLLHUP | POLLERR)) {
            const ssize_t n = ::recv(fd, discard, sizeof discard, MSG_DONTWAIT);
            if (n == 0) {
                // A clean end: the peer read what we sent and closed after our
                // half-close. An end before all was sent means the rest is lost.
                ok = sent == total;
                break;
            }
            // A reset means the peer closed with our bytes still unread.
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
        }
        if (sent < total && (entry.revents & POLLOUT)) {
            const ssize_t n =
                ::send(fd, bytes.constData() + sent, static_cast<size_t>(total - sent),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += n;
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                break;
        }
    }
    ::close(fd);
    return ok;
}

} // namespace vantle::UnixSocket
