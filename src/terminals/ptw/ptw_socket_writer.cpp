#include "terminals/ptw/ptw_socket_writer.h"

#include "platform/unix_socket.h"
#include "runtime/pool_hop.h"
#include "terminals/terminals_log.h"

#include <QHash>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantle {

namespace {

// Writes have a pool of their own so a slow wrapper cannot hold up other
// background work.
QThreadPool& writerPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(16);
        return p;
    }();
    return *pool;
}

} // namespace

bool sendToUnixSocket(const QString& path, const QString& text) {
    if (text.isEmpty())
        return true;
    return UnixSocket::deliver(path, text.toUtf8(), kPtwWriteLimit);
}

QCoro::Task<bool> sendToUnixSocketAsync(QString path, QString text) {
    return sendBytesToUnixSocketAsync(std::move(path), text.toUtf8());
}

QCoro::Task<bool> sendBytesToUnixSocketAsync(QString path, QByteArray bytes) {
    if (bytes.isEmpty())
        co_return true;
    // Connected and sent from here, which waits for nothing: keys reach the
    // wrapper without a hop through the pool. The pool waits for the wrapper
    // to read them, counted as work under way, so a stop waits for it.
    const UnixSocket::Delivery started = UnixSocket::startDelivery(path, bytes);
    if (started.fd < 0)
        co_return false;
    auto written = onPool(writerPool(), [started, bytes = std::move(bytes)] {
        return UnixSocket::finishDelivery(started, bytes, kPtwWriteLimit);
    });
    co_return co_await written;
}

namespace {

// A session's lasting connection to its wrapper. Its inputs come one at a
// time; the lock only keeps a closing from meeting a write.
struct PtwConnection {
    std::mutex mutex;
    int fd = -1;
    ~PtwConnection() {
        if (fd >= 0)
            ::close(fd);
    }
    void drop() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
};

struct PtwConnections {
    std::mutex mutex;
    QHash<QString, std::shared_ptr<PtwConnection>> byPath;
};

PtwConnections& connections() {
    static auto* all = new PtwConnections;
    return *all;
}

std::shared_ptr<PtwConnection> connectionTo(const QString& path) {
    PtwConnections& all = connections();
    const std::lock_guard lock(all.mutex);
    std::shared_ptr<PtwConnection>& connection = all.byPath[path];
    if (!connection)
        connection = std::make_shared<PtwConnection>();
    return connection;
}

enum class Written { read, broken, late };

// Writes the rest of `bytes` from `sent` on and waits until the wrapper has
// read them all. The socket stays writable meanwhile, so a plain poll says
// nothing; an edge-triggered watch wakes each time the wrapper reads some,
// and how much of ours it holds unread is looked at then.
Written finishWrite(int fd, const QByteArray& bytes, qint64 sent,
                    std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    const qint64 total = bytes.size();
    const int watch = ::epoll_create1(EPOLL_CLOEXEC);
    epoll_event wanted{};
    wanted.events = EPOLLOUT | EPOLLET;
    if (watch >= 0)
        ::epoll_ctl(watch, EPOLL_CTL_ADD, fd, &wanted);
    const auto outcome = [&]() -> Written {
        for (;;) {
            if (sent < total) {
                const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(total - sent),
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += n;
                else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                    return Written::broken;
            }
            // Read before the peer is looked at: a peer that drops our bytes
            // shows it before they stop counting as unread.
            const int unread = UnixSocket::unreadBytes(fd);
            switch (UnixSocket::peerState(fd)) {
            case UnixSocket::Peer::open: break;
            case UnixSocket::Peer::closed:
                return sent == total && unread == 0 ? Written::read : Written::broken;
            case UnixSocket::Peer::dropped: return Written::broken;
            }
            if (sent == total && unread == 0)
                return Written::read;
            const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
            if (left.count() <= 0)
                return Written::late;
            // Looked at again after a few milliseconds at most, should a wake be missed.
            const int wait = int(std::min<milliseconds::rep>(left.count(), 5));
            epoll_event woke{};
            if (watch < 0 || ::epoll_wait(watch, &woke, 1, wait) < 0)
                std::this_thread::sleep_for(milliseconds(1));
        }
    }();
    if (watch >= 0)
        ::close(watch);
    return outcome;
}

// Connects when there is no connection; -1 when no wrapper takes one.
int ensureConnected(PtwConnection& connection, const QString& path) {
    if (connection.fd < 0)
        connection.fd = UnixSocket::connectWriter(path);
    return connection.fd;
}

} // namespace

QCoro::Task<bool> writeToPtwSession(QString path, QByteArray bytes) {
    if (bytes.isEmpty())
        co_return true;
    std::shared_ptr<PtwConnection> connection = connectionTo(path);
    // Sent from here what the socket takes at once, which waits for nothing:
    // keys reach the wrapper without a hop through the pool.
    qint64 sent = 0;
    // A write under way on the pool keeps it (only when a removed session's
    // input overlaps a new one's): never waited for here.
    if (std::unique_lock lock(connection->mutex, std::try_to_lock); lock.owns_lock()) {
        const int fd = ensureConnected(*connection, path);
        if (fd >= 0 && UnixSocket::peerState(fd) == UnixSocket::Peer::open) {
            const ssize_t n =
                ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
            sent = std::max<qint64>(n, 0);
        }
    }
    auto finishing = onPool(writerPool(), [connection, path, bytes, sent]() -> QString {
        const auto deadline = std::chrono::steady_clock::now() + kPtwWriteLimit;
        const std::lock_guard lock(connection->mutex);
        qint64 already = sent;
        // A connection the wrapper closed, refused or dropped our bytes on is
        // made once more; none of this write was read on it.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ensureConnected(*connection, path);
            if (fd < 0)
                return QStringLiteral("no wrapper takes a connection");
            switch (finishWrite(fd, bytes, already, deadline)) {
            case Written::read: return QString();
            case Written::late:
                // Kept: what it has not read yet stays in order before what follows.
                return QStringLiteral("the wrapper did not read it in time");
            case Written::broken: connection->drop(); break;
            }
            already = 0;
        }
        return QStringLiteral("the wrapper dropped the connection");
    });
    const QString failure = co_await finishing;
    if (failure.isEmpty())
        co_return true;
    qCWarning(lcTerminals).noquote()
        << QStringLiteral("typing into a ptw session failed: %1 (%2 bytes not delivered)")
               .arg(failure)
               .arg(bytes.size());
    co_return false;
}

void closePtwConnection(const QString& path) {
    PtwConnections& all = connections();
    std::shared_ptr<PtwConnection> connection;
    {
        const std::lock_guard lock(all.mutex);
        connection = all.byPath.take(path);
    }
    // Closed by the last holder: a write under way ends first.
}

} // namespace vantle
