#include "terminals/ptw_socket_writer.h"

#include "platform/unix_socket.h"

#include <QCoro/QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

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
    // Named, not a temporary of the co_await: g++ 12 would destroy it twice.
    QFuture<bool> written = QtConcurrent::run(
        &writerPool(), [path, bytes] { return UnixSocket::deliver(path, bytes, kPtwWriteLimit); });
    co_return co_await written;
}

} // namespace vantle
