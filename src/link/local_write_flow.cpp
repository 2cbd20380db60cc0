// The local server's write flow: what waits to be written to each
// connection, bounded by what the connection has shown of itself, and the
// writers paced by it.
#include "link/local_websocket_server.h"

#include "link/link_log.h"

#include <QWebSocket>

namespace vantle {

qint64 LocalWebSocketServer::pendingLimit(const Connection& connection) const {
    switch (connection.state) {
    case State::stranger: return kMaxStrangerPendingBytes;
    case State::admitted: return kMaxAdmittedPendingBytes;
    case State::proven: break;
    }
    return kMaxPendingBytes;
}

void LocalWebSocketServer::checkBacklog(const QUuid& id, qint64 justQueued) {
    const auto connection = connections_.constFind(id);
    if (connection == connections_.cend() || !connection->accepted ||
        connection->accepted->bytesToWrite() - justQueued <= pendingLimit(*connection))
        return;
    qCDebug(lcLink) << "a connection reads too little of what it is sent; closed";
    dropConnection(id);
}

bool LocalWebSocketServer::dropIfUnproven(const QUuid& id) {
    const auto connection = connections_.constFind(id);
    if (connection == connections_.cend() || connection->state == State::proven)
        return false;
    qCDebug(lcLink) << "a connection not yet proven fell behind its output; closed";
    dropConnection(id);
    return true;
}

void LocalWebSocketServer::send(const QByteArray& bytes, const QUuid& id) {
    const auto connection = connections_.constFind(id);
    if (connection == connections_.cend() || !connection->socket)
        return;
    const qint64 queued = connection->socket->sendTextMessage(QString::fromUtf8(bytes));
    checkBacklog(id, queued);
}

QCoro::Task<bool> LocalWebSocketServer::drained(QUuid id) {
    QPointer<LocalWebSocketServer> self(this);
    for (;;) {
        if (!self)
            co_return false;
        const auto connection = connections_.constFind(id);
        if (connection == connections_.cend() || !connection->socket || !connection->accepted)
            co_return false;
        if (connection->accepted->bytesToWrite() <= pendingLimit(*connection) / 2)
            co_return true;
        co_await writable_;
    }
}

void LocalWebSocketServer::wakeWriters() {
    if (writable_.empty() || wakeQueued_)
        return;
    wakeQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            wakeQueued_ = false;
            writable_.wakeAll();
        },
        Qt::QueuedConnection);
}

qint64 LocalWebSocketServer::bytesToWrite(const QUuid& id) const {
    const auto connection = connections_.constFind(id);
    if (connection == connections_.cend() || !connection->accepted)
        return 0;
    return connection->accepted->bytesToWrite();
}

void LocalWebSocketServer::flush(const QUuid& id) {
    const auto connection = connections_.constFind(id);
    if (connection != connections_.cend() && connection->accepted)
        connection->accepted->flush();
}

} // namespace vantle
