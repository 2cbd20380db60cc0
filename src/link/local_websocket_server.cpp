#include "link/local_websocket_server.h"

#include "link/link_log.h"
#include "platform/clock.h"
#include "platform/host_info.h"

#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace vantle {

namespace {

QCoro::Task<void> sweepLoop(QPointer<LocalWebSocketServer> server, CancelToken token) {
    while (!token.isCancelled()) {
        co_await Clock::current().sleep(LocalWebSocketServer::kSweepPeriod, token);
        if (!server || token.isCancelled())
            co_return;
        server->sweepStale();
    }
}

} // namespace

LocalWebSocketServer::LocalWebSocketServer(quint16 port,
                                           std::unique_ptr<ServiceAdvertiser> advertiser,
                                           QObject* parent)
    : QObject(parent), port_(port),
      advertiser_(advertiser ? std::move(advertiser) : ServiceAdvertiser::createDefault()) {}

LocalWebSocketServer::~LocalWebSocketServer() {
    sweepToken_.cancel();
    for (QWebSocket* socket : std::as_const(connections_)) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

std::optional<QString> LocalWebSocketServer::start() {
    auto* listener =
        new QWebSocketServer(QStringLiteral("vantle-agent"), QWebSocketServer::NonSecureMode, this);
    // Connections that never finish the upgrade are not kept forever.
    listener->setHandshakeTimeout(std::chrono::seconds(30));
    if (!listener->listen(QHostAddress::Any, port_)) {
        QString error = listener->errorString();
        delete listener;
        return error;
    }
    listener_ = listener;
    connect(listener_, &QWebSocketServer::newConnection, this, [this] {
        while (listener_ && listener_->hasPendingConnections())
            handleNewConnection(listener_->nextPendingConnection());
    });

    sweepToken_.cancel();
    sweepToken_ = CancelToken();
    sweepLoop(QPointer<LocalWebSocketServer>(this), sweepToken_);

    // Listening already: advertise from the event loop, as on a ready event.
    QMetaObject::invokeMethod(this, &LocalWebSocketServer::publishBonjour, Qt::QueuedConnection);
    return std::nullopt;
}

void LocalWebSocketServer::publishBonjour() {
    if (!listener_)
        return;
    const QString name = HostInfo::localizedName().value_or(kDefaultServiceName);
    advertiser_->publish(name, kServiceType, kServiceDomain, listener_->serverPort());
    advertised_ = true;
}

void LocalWebSocketServer::stop() {
    sweepToken_.cancel();
    if (advertised_) {
        advertiser_->stop();
        advertised_ = false;
    }
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    dropAllConnections();
    lastSeen_.clear();
}

void LocalWebSocketServer::dropAllConnections() {
    const QList<QUuid> ids = connections_.keys();
    for (const QUuid& id : ids)
        closeConnection(id);
}

void LocalWebSocketServer::handleNewConnection(QWebSocket* socket) {
    if (!socket)
        return;
    // Only upgraded sockets are handed over; one that already ended never
    // became ready and is neither kept nor reported.
    if (socket->state() != QAbstractSocket::ConnectedState) {
        qCDebug(lcLink) << "connection ended before its upgrade; dropped";
        socket->deleteLater();
        return;
    }
    const QUuid id = QUuid::createUuid();
    socket->setParent(this);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    connections_.insert(id, socket);

    // Text and binary messages are handed on alike.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, id](const QString& text) { handleMessage(text.toUtf8(), id); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, id](const QByteArray& bytes) { handleMessage(bytes, id); });
    connect(socket, &QWebSocket::disconnected, this, [this, id] { connectionEnded(id); });

    // The upgrade is complete: the connection is ready.
    lastSeen_.insert(id, Clock::current().now());
    if (onClientConnected)
        onClientConnected(id);
}

void LocalWebSocketServer::handleMessage(const QByteArray& bytes, const QUuid& id) {
    if (bytes.isEmpty() || !connections_.contains(id)) {
        qCDebug(lcLink) << "empty message, or one from a dropped connection, ignored";
        return;
    }
    lastSeen_.insert(id, Clock::current().now());
    if (onMessageReceived)
        onMessageReceived(bytes, id);
}

void LocalWebSocketServer::connectionEnded(const QUuid& id) {
    QWebSocket* socket = connections_.take(id);
    if (!socket)
        return;
    lastSeen_.remove(id);
    socket->disconnect(this);
    socket->deleteLater();
    if (onClientDisconnected)
        onClientDisconnected(id);
}

QWebSocket* LocalWebSocketServer::release(const QUuid& id) {
    QWebSocket* socket = connections_.take(id);
    lastSeen_.remove(id);
    if (!socket)
        return nullptr;
    socket->disconnect(this);
    // Reported once the socket is let go, never inside the caller's call.
    QPointer<LocalWebSocketServer> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, id] {
            if (self && self->onClientDisconnected)
                self->onClientDisconnected(id);
        },
        Qt::QueuedConnection);
    return socket;
}

void LocalWebSocketServer::dropConnection(const QUuid& id) {
    if (QWebSocket* socket = release(id)) {
        socket->abort();
        socket->deleteLater();
    }
}

void LocalWebSocketServer::closeConnection(const QUuid& id) {
    QWebSocket* socket = release(id);
    if (!socket)
        return;
    // Frames already handed over stay queued ahead of the close frame; the
    // socket goes once the phone answered the close, or after the grace.
    CancelToken gone;
    connect(socket, &QWebSocket::disconnected, socket, [socket, gone]() mutable {
        gone.cancel();
        socket->deleteLater();
    });
    connect(socket, &QObject::destroyed, [gone]() mutable { gone.cancel(); });
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    [](QPointer<QWebSocket> closing, CancelToken gone) -> QCoro::Task<void> {
        const bool elapsed = co_await Clock::current().sleep(kCloseGrace, gone);
        if (elapsed && closing) {
            closing->abort();
            closing->deleteLater();
        }
    }(QPointer<QWebSocket>(socket), gone);
}

void LocalWebSocketServer::sweepStale() {
    const QDateTime now = Clock::current().now();
    QList<QUuid> stale;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        const auto seen = lastSeen_.constFind(it.key());
        if (seen != lastSeen_.cend() && seen->msecsTo(now) > kSilenceLimitMs)
            stale.append(it.key());
    }
    for (const QUuid& id : stale)
        dropConnection(id);
}

void LocalWebSocketServer::send(const QByteArray& bytes, const QUuid& id) {
    QWebSocket* socket = connections_.value(id);
    if (!socket)
        return;
    socket->sendTextMessage(QString::fromUtf8(bytes));
}

quint16 LocalWebSocketServer::serverPort() const {
    return listener_ ? listener_->serverPort() : 0;
}

bool LocalWebSocketServer::isListening() const {
    return listener_ && listener_->isListening();
}

QString LocalWebSocketServer::peerAddress(const QUuid& id) const {
    const QWebSocket* socket = connections_.value(id);
    return socket ? socket->peerAddress().toString() : QString();
}

std::optional<QDateTime> LocalWebSocketServer::lastSeen(const QUuid& id) const {
    const auto it = lastSeen_.constFind(id);
    if (it == lastSeen_.cend())
        return std::nullopt;
    return *it;
}

} // namespace vantle
