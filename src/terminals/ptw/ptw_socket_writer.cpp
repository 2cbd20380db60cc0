#include "terminals/ptw/ptw_socket_writer.h"

#include "platform/unix_socket.h"
#include "runtime/pool_hop.h"

#include <QThreadPool>

namespace vantle {

namespace {

// Writes have a pool of their own so a slow wrapper cannot hold up other
// background work.
QThreadPool& writerPool() {
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(8);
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

} // namespace vantle
