// The local server's way in: a socket accepted within the admission's
// limits, the deadline a stranger runs on from its accept, and its upgrade.
#include "link/local_websocket_server.h"

#include "link/link_log.h"
#include "platform/tcp_listener.h"
#include "runtime/clock.h"

#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>

namespace vantle {

bool LocalWebSocketServer::acceptConnection(qintptr descriptor, const QHostAddress& peer) {
    const QString address = addressKey(peer, onLink_);
    if (!admission_.takeAccept(address)) {
        qCDebug(lcLink) << "connections from" << address << "come too fast; one more closed";
        return false;
    }
    if (!admitsStranger(address)) {
        qCDebug(lcLink) << "too many connections not yet authenticated from" << address
                        << "or overall; one more closed";
        return false;
    }
    // Without a parent, the WebSocket made from it takes it over; a failed
    // upgrade deletes it.
    auto* socket = new QTcpSocket();
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return false;
    }
    // A keystroke's echo is one small frame: without this it can wait behind
    // the phone's delayed acknowledgement of the frame before (about 40 ms).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // Read in small bites: every ping read is answered at once, and a bite's
    // pongs are what may pile up before the backlog is looked at.
    socket->setReadBufferSize(kMaxStrangerMessageBytes);
    const QUuid id = QUuid::createUuid();
    Connection connection;
    connection.address = address;
    connection.order = ++sequence_;
    connection.acceptedAt = Clock::current().monotonicNow();
    connection.accepted = socket;
    const CancelToken deadline = connection.deadline;
    connections_.insert(id, connection);
    connect(socket, &QObject::destroyed, this, [this, id] {
        // An upgrade that failed or was given up on.
        const auto it = connections_.constFind(id);
        if (it != connections_.cend() && !it->socket) {
            release(id);
            resumeAccepting();
        }
    });
    // Pongs are queued without our asking: after each read, what waits for a
    // peer that reads nothing is looked at.
    connect(
        socket, &QTcpSocket::readyRead, this, [this, id] { checkBacklog(id); },
        Qt::QueuedConnection);
    connect(socket, &QTcpSocket::bytesWritten, this, &LocalWebSocketServer::wakeWriters);
    // The deadline runs from the accept: neither silence nor a dribbled
    // upgrade buys more time.
    [](QPointer<LocalWebSocketServer> self, QUuid id, CancelToken token) -> QCoro::Task<void> {
        const bool elapsed = co_await Clock::current().sleep(kAuthenticationDeadline, token);
        if (elapsed && self)
            self->strangerOverdue(id);
    }(QPointer<LocalWebSocketServer>(this), id, deadline);
    upgrader_->handleConnection(socket);
    return true;
}

void LocalWebSocketServer::strangerOverdue(const QUuid& id) {
    const auto it = connections_.constFind(id);
    if (it == connections_.cend() || it->state != State::stranger)
        return;
    qCDebug(lcLink) << "connection not authenticated in time; closed";
    dropConnection(id);
}

void LocalWebSocketServer::forgetFailedUpgrades() {
    QList<QUuid> gone;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        if (!it->socket &&
            (!it->accepted || it->accepted->state() == QAbstractSocket::UnconnectedState))
            gone.append(it.key());
    }
    for (const QUuid& id : gone)
        release(id);
}

int LocalWebSocketServer::strangerCount() {
    forgetFailedUpgrades();
    return static_cast<int>(
        std::count_if(connections_.cbegin(), connections_.cend(),
                      [](const Connection& c) { return c.state != State::proven; }));
}

int LocalWebSocketServer::strangerCount(const QHostAddress& address) {
    forgetFailedUpgrades();
    const QString key = addressKey(address, onLink_);
    return static_cast<int>(
        std::count_if(connections_.cbegin(), connections_.cend(), [&](const Connection& c) {
            return c.state != State::proven && c.address == key;
        }));
}

bool LocalWebSocketServer::admitsStranger(const QString& address) {
    forgetFailedUpgrades();
    QList<LocalAdmission::Stranger> strangers;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        if (it->state == State::proven)
            continue;
        const int shown = it->state == State::admitted ? 2 : it->spoke ? 1 : 0;
        strangers.append({it.key(), it->address, shown, it->acceptedAt, it->order});
    }
    const LocalAdmission::Verdict verdict =
        LocalAdmission::admitStranger(strangers, address, Clock::current().monotonicNow());
    if (!verdict.makesRoom.isNull()) {
        qCDebug(lcLink) << "stranger limit reached; one from"
                        << connections_.value(verdict.makesRoom).address << "makes room";
        dropConnection(verdict.makesRoom);
    }
    return verdict.admits;
}

void LocalWebSocketServer::acceptFailed() {
    // No descriptor was free: accept again once a connection of ours ends, or
    // after a pause in case one is freed elsewhere.
    acceptRetry_.cancel();
    acceptRetry_ = CancelToken();
    [](QPointer<LocalWebSocketServer> self, CancelToken token) -> QCoro::Task<void> {
        const bool elapsed = co_await Clock::current().sleep(kAcceptRetry, token);
        if (elapsed && self)
            self->resumeAccepting();
    }(QPointer<LocalWebSocketServer>(this), acceptRetry_);
}

void LocalWebSocketServer::resumeAccepting() {
    if (!listener_ || !listener_->isPaused())
        return;
    acceptRetry_.cancel();
    listener_->resume();
}

void LocalWebSocketServer::handleNewConnection(QWebSocket* socket) {
    if (!socket)
        return;
    // The stranger whose accepted socket this upgrade came from.
    const QHostAddress peer = socket->peerAddress();
    const quint16 peerPort = socket->peerPort();
    auto connection = connections_.begin();
    for (; connection != connections_.end(); ++connection) {
        const QPointer<QTcpSocket>& accepted = connection->accepted;
        if (accepted && !connection->socket && accepted->peerPort() == peerPort &&
            accepted->peerAddress() == peer)
            break;
    }
    // Only upgraded sockets are handed over; one that already ended, or was
    // given up on, never became ready and is neither kept nor reported.
    if (socket->state() != QAbstractSocket::ConnectedState || connection == connections_.end()) {
        qCDebug(lcLink) << "connection ended before its upgrade; dropped";
        socket->abort();
        socket->deleteLater();
        return;
    }
    const QUuid id = connection.key();
    socket->setParent(this);
    // A stranger's message larger than a handshake closes its connection.
    socket->setMaxAllowedIncomingMessageSize(kMaxStrangerMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxStrangerMessageBytes);
    connection->socket = socket;

    // Text and binary messages are handed on alike.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, id](const QString& text) { handleMessage(text.toUtf8(), id); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, id](const QByteArray& bytes) { handleMessage(bytes, id); });
    connect(socket, &QWebSocket::disconnected, this, [this, id] { connectionEnded(id); });
    connect(socket, &QWebSocket::bytesWritten, this, [this, id](qint64 bytes) {
        if (const auto it = connections_.find(id); it != connections_.end())
            it->untakenSince.reset();
        if (onBytesWritten)
            onBytesWritten(id, bytes);
    });

    // The upgrade is complete: the connection is ready.
    connection->lastSeen = Clock::current().now();
    if (onClientConnected)
        onClientConnected(id);
}

} // namespace vantle
