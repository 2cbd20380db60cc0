#include "platform/tcp_listener.h"

#include "platform/descriptor_limit.h"
#include "platform/platform_log.h"

#include <QPointer>
#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <limits>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle {

namespace {

// Makes, binds and starts a listening socket of `family` on `port`; -1 with
// errno set on failure.
int openListeningSocket(int family, quint16 port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1, off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = -1;
    if (family == AF_INET6) {
        // One socket for both: IPv4 peers arrive as IPv4-mapped addresses.
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

quint16 boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

} // namespace

TcpListener::TcpListener(QObject* parent)
    : QObject(parent), countFreeDescriptors([] { return freeDescriptors(); }) {}

TcpListener::~TcpListener() {
    close();
}

std::optional<QString> TcpListener::listen(quint16 port) {
    close();
    int fd = openListeningSocket(AF_INET6, port);
    // A machine without IPv6 still listens on IPv4.
    if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL))
        fd = openListeningSocket(AF_INET, port);
    if (fd < 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    fd_ = fd;
    port_ = boundPort(fd);
    paused_ = false;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TcpListener::acceptWaiting);
    return std::nullopt;
}

void TcpListener::close() {
    if (fd_ < 0)
        return;
    delete notifier_;
    notifier_ = nullptr;
    ::close(fd_);
    fd_ = -1;
    port_ = 0;
    paused_ = false;
}

void TcpListener::resume() {
    if (!paused_ || !notifier_)
        return;
    paused_ = false;
    notifier_->setEnabled(true);
}

void TcpListener::pause() {
    paused_ = true;
    notifier_->setEnabled(false);
    if (onExhausted)
        onExhausted();
}

void TcpListener::acceptWaiting() {
    QPointer<TcpListener> self(this);
    // Counted once per wake-up: the listing costs more than an accept. When
    // it cannot be counted at all, only a failed accept pauses.
    const std::optional<qint64> counted = countFreeDescriptors();
    if (!counted)
        qCDebug(lcPlatform) << "free descriptors cannot be counted; accepting regardless";
    qint64 free = counted.value_or(std::numeric_limits<qint64>::max());
    while (self && fd_ >= 0 && !paused_) {
        if (free <= kDescriptorReserve) {
            qCDebug(lcPlatform) << "only" << free << "descriptors free; accepting paused";
            pause();
            return;
        }
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            --free;
            const bool taken =
                onAccepted && onAccepted(fd, QHostAddress(reinterpret_cast<sockaddr*>(&peer)));
            if (!taken) {
                ::close(fd);
                ++free;
            }
            continue;
        }
        switch (errno) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
            continue; // that one connection is gone; others may wait
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
            qCDebug(lcPlatform) << "no descriptor free for a connection; accepting paused";
            pause();
            return;
        default:
            return; // nothing waiting (EAGAIN), or an error the next one may not have
        }
    }
}

} // namespace vantle
