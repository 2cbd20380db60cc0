#include "terminals/ptw/ptw_socket_writer.h"

#include "runtime/pool_hop.h"
#include "platform/unix_socket.h"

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
    // Counted as work under way, so a stop waits for a write it started.
    auto written = onPool(writerPool(), [path = std::move(path), bytes = std::move(bytes)] {
        return UnixSocket::deliver(path, bytes, kPtwWriteLimit);
    });
    co_return co_await written;
}

} // namespace vantle
