#include "platform/file_descriptor.h"
#include "platform/unix_socket.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantle::UnixSocket {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Connects `fd` to the socket at the address bytes; 0 or -1 with errno.
int connectTo(int fd, const QByteArray& bytes) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

// A non-blocking stream socket connected to `path`, or -1. A listener whose
// queue is full refuses at once (EAGAIN) instead of making us wait.
int connectNonBlocking(const QString& path) {
    const QByteArray bytes = addressBytes(path);
    if (bytes.isEmpty())
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    const int rc = connectTo(fd, bytes);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

int unreadBytes(int fd) {
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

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

bool nothingListens(const QString& path) {
    const QByteArray bytes = addressBytes(path);
    if (bytes.isEmpty())
        return false;
    struct stat info {};
    if (::lstat(bytes.constData(), &info) != 0)
        return errno == ENOENT;
    if (!S_ISSOCK(info.st_mode))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    const bool refused = connectTo(fd, bytes) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

int connectWriter(const QString& path) {
    const int fd = connectNonBlocking(path);
    if (fd < 0)
        return -1;
    // What we type would run as whoever listens: only a wrapper of our own user gets it.
    if (!peerIsUser(fd)) {
        ::close(fd);
        return -1;
    }
    ::shutdown(fd, SHUT_RD);
    return fd;
}

Peer peerState(int fd) {
    // A peer that closed leaves a hang-up; one that closed with our bytes
    // unread leaves an error as well.
    pollfd entry{fd, POLLOUT, 0};
    if (::poll(&entry, 1, 0) < 0)
        return Peer::open;
    if (entry.revents & (POLLERR | POLLNVAL))
        return Peer::dropped;
    return entry.revents & POLLHUP ? Peer::closed : Peer::open;
}

qint64 readWaiting(int fd, char* buffer, qint64 length) {
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, static_cast<size_t>(length), MSG_DONTWAIT);
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return FileDescriptor::kWouldBlock;
        return -1;
    }
}

void shutdownBoth(int fd) {
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

bool deliver(const QString& path, const QByteArray& bytes, std::chrono::milliseconds limit) {
    return finishDelivery(startDelivery(path, bytes), bytes, limit);
}

Delivery startDelivery(const QString& path, const QByteArray& bytes) {
    Delivery started;
    const int fd = connectNonBlocking(path);
    if (fd < 0)
        return started;
    // What we type would run as whoever listens: only a wrapper of our own user gets it.
    if (!peerIsUser(fd)) {
        ::close(fd);
        return started;
    }
    started.fd = fd;
    const ssize_t n = ::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()),
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    started.sent = std::max<qint64>(n, 0);
    return started;
}

bool finishDelivery(Delivery started, const QByteArray& bytes, std::chrono::milliseconds limit) {
    const int fd = started.fd;
    if (fd < 0)
        return false;
    const auto deadline = SteadyClock::now() + limit;
    qint64 sent = started.sent;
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
            // Out of time: delivered only when the peer has read every byte
            // (it may still be typing them); bytes still queued for it are
            // not, though it may read them after we close.
            ok = sent == total && unreadBytes(fd) == 0;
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

OwnedConnection connectOwned(const QString& path) {
    OwnedConnection result;
    const QByteArray bytes = addressBytes(path);
    struct stat info {};
    if (bytes.isEmpty() || ::lstat(bytes.constData(), &info) != 0) {
        result.error = OwnedConnection::Error::connectFailed;
        result.errorNumber = bytes.isEmpty() ? ENAMETOOLONG : errno;
        return result;
    }
    if (!S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) {
        result.error = OwnedConnection::Error::notOwned;
        result.errorNumber = EPERM;
        return result;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        result.error = OwnedConnection::Error::socketFailed;
        result.errorNumber = errno;
        return result;
    }
    const int rc = connectTo(fd, bytes);
    if (rc != 0) {
        result.error = OwnedConnection::Error::connectFailed;
        result.errorNumber = errno;
        ::close(fd);
        return result;
    }
    // The file may have been swapped after the look: the listener itself must be ours.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid()) {
        result.error = OwnedConnection::Error::notOwned;
        result.errorNumber = EPERM;
        ::close(fd);
        return result;
    }
    result.fd = fd;
    return result;
}

bool sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent,
                                 static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += n;
    }
    return true;
}

QByteArray readReply(int fd, std::chrono::milliseconds quiet, std::chrono::milliseconds total,
                     qsizetype maxBytes, const std::function<bool(const QByteArray&)>& complete) {
    QByteArray reply;
    const auto deadline = SteadyClock::now() + total;
    char piece[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
        const auto wait = std::min(quiet, left);
        if (wait.count() <= 0)
            break;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break; // quiet for the whole wait, or poll failed
        const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(piece, n);
        if (reply.size() >= maxBytes || (complete && complete(reply)))
            break;
    }
    return reply;
}

} // namespace vantle::UnixSocket
