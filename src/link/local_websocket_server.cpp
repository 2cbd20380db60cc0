#include "link/local_websocket_server.h"

#include "link/device_info.h"
#include "link/link_log.h"
#include "platform/clock.h"
#include "platform/tcp_listener.h"

#include <QPointer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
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

// One key per peer, whether it came over IPv4 or as an IPv4-mapped IPv6 address.
QString strangerAddressKey(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    return isIPv4 ? QHostAddress(ipv4).toString() : address.toString();
}

} // namespace

LocalWebSocketServer::LocalWebSocketServer(quint16 port,
                                           std::unique_ptr<ServiceAdvertiser> advertiser,
                                           QObject* parent)
    : QObject(parent), port_(port),
      advertiser_(advertiser ? std::move(advertiser) : ServiceAdvertiser::createDefault()),
      upgrader_(new QWebSocketServer(QStringLiteral("vantle-agent"),
                                     QWebSocketServer::NonSecureMode, this)) {
    advertiser_->onFailed = [this](const QString& reason) {
        advertisementProblem_ = reason;
        emit advertisementFailed(reason);
    };
    // Connections that never finish the upgrade are not kept forever.
    upgrader_->setHandshakeTimeout(std::chrono::seconds(30));
    // The phone sends no Origin; a browser always does, so a web page the user
    // opens cannot reach the server.
    connect(upgrader_, &QWebSocketServer::originAuthenticationRequired, this,
            [](QWebSocketCorsAuthenticator* authenticator) {
                const bool fromBrowser = !authenticator->origin().isEmpty();
                if (fromBrowser)
                    qCDebug(lcLink) << "upgrade with an Origin refused";
                authenticator->setAllowed(!fromBrowser);
            });
    connect(upgrader_, &QWebSocketServer::newConnection, this, [this] {
        while (upgrader_->hasPendingConnections())
            handleNewConnection(upgrader_->nextPendingConnection());
    });
}

LocalWebSocketServer::~LocalWebSocketServer() {
    sweepToken_.cancel();
    acceptRetry_.cancel();
    for (Stranger& stranger : strangers_)
        stranger.deadline.cancel();
    for (const Upgrading& upgrading : std::as_const(upgrading_))
        delete upgrading.socket.data();
    for (QWebSocket* socket : std::as_const(connections_)) {
        socket->disconnect(this);
        socket->abort();
        delete socket;
    }
}

std::optional<QString> LocalWebSocketServer::start() {
    // Sockets are accepted here and upgraded by `upgrader_`, so that strangers
    // are counted from the moment they connect.
    auto* listener = new TcpListener(this);
    if (auto error = listener->listen(port_)) {
        delete listener;
        return error;
    }
    listener_ = listener;
    listener_->onAccepted = [this](qintptr descriptor, const QHostAddress& peer) {
        return acceptConnection(descriptor, peer);
    };
    listener_->onExhausted = [this] { acceptFailed(); };

    sweepToken_.cancel();
    sweepToken_ = CancelToken();
    sweepLoop(QPointer<LocalWebSocketServer>(this), sweepToken_);

    // Listening already: advertise from the event loop, as on a ready event.
    QMetaObject::invokeMethod(this, &LocalWebSocketServer::publishBonjour, Qt::QueuedConnection);
    emit listening();
    return std::nullopt;
}

void LocalWebSocketServer::publishBonjour() {
    if (!listener_)
        return;
    // The name the pairing card and the console show, so the phone lists the same one.
    const QString name = DeviceInfo::machineName();
    advertiser_->publish(name, kServiceType, kServiceDomain, listener_->port());
    advertised_ = true;
}

void LocalWebSocketServer::stop() {
    sweepToken_.cancel();
    if (advertised_) {
        advertiser_->stop();
        advertised_ = false;
    }
    acceptRetry_.cancel();
    if (listener_) {
        listener_->close();
        listener_->deleteLater();
        listener_ = nullptr;
    }
    for (const Upgrading& upgrading : std::as_const(upgrading_)) {
        if (upgrading.socket)
            upgrading.socket->abort();
    }
    upgrading_.clear();
    dropAllConnections();
    lastSeen_.clear();
}

bool LocalWebSocketServer::acceptConnection(qintptr descriptor, const QHostAddress& peer) {
    const QString address = strangerAddressKey(peer);
    if (!admitsStranger(address)) {
        qCDebug(lcLink) << "too many connections not yet authenticated; one from" << address
                        << "closed";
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
    upgrading_.append({socket, address});
    upgrader_->handleConnection(socket);
    return true;
}

int LocalWebSocketServer::strangerCount() {
    // Upgrades that failed or timed out are gone from here once their socket is.
    upgrading_.removeIf([](const Upgrading& upgrading) {
        return !upgrading.socket || upgrading.socket->state() == QAbstractSocket::UnconnectedState;
    });
    return static_cast<int>(upgrading_.size() + strangers_.size());
}

bool LocalWebSocketServer::admitsStranger(const QString& address) {
    if (strangerCount() >= kMaxStrangers)
        return false;
    qsizetype fromAddress = 0;
    for (const Upgrading& upgrading : std::as_const(upgrading_))
        fromAddress += upgrading.address == address ? 1 : 0;
    for (const Stranger& stranger : std::as_const(strangers_))
        fromAddress += stranger.address == address ? 1 : 0;
    return fromAddress < kMaxStrangersPerAddress;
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
    // A stranger's message larger than a handshake closes its connection.
    socket->setMaxAllowedIncomingMessageSize(kMaxStrangerMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxStrangerMessageBytes);
    connections_.insert(id, socket);

    // The socket now counts as this stranger, no longer as an upgrade.
    QString address = strangerAddressKey(socket->peerAddress());
    const auto upgraded = std::find_if(upgrading_.begin(), upgrading_.end(), [&](const auto& u) {
        return u.socket && u.socket->peerPort() == socket->peerPort() &&
               strangerAddressKey(u.socket->peerAddress()) == address;
    });
    if (upgraded != upgrading_.end())
        upgrading_.erase(upgraded);
    CancelToken deadline;
    strangers_.insert(id, {address, deadline});
    [](QPointer<LocalWebSocketServer> self, QUuid id, CancelToken token) -> QCoro::Task<void> {
        const bool elapsed = co_await Clock::current().sleep(kAuthenticationDeadline, token);
        if (elapsed && self && self->strangers_.contains(id)) {
            qCDebug(lcLink) << "connection not authenticated in time; closed";
            self->dropConnection(id);
        }
    }(QPointer<LocalWebSocketServer>(this), id, deadline);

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
    // A stranger's messages keep nothing alive: only authenticating does.
    if (!strangers_.contains(id))
        lastSeen_.insert(id, Clock::current().now());
    if (onMessageReceived)
        onMessageReceived(bytes, id);
}

void LocalWebSocketServer::markAuthenticated(const QUuid& id) {
    QWebSocket* socket = connections_.value(id);
    if (!socket)
        return;
    forgetStranger(id);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    lastSeen_.insert(id, Clock::current().now());
}

void LocalWebSocketServer::forgetStranger(const QUuid& id) {
    if (auto stranger = strangers_.find(id); stranger != strangers_.end()) {
        stranger->deadline.cancel();
        strangers_.erase(stranger);
    }
}

void LocalWebSocketServer::connectionEnded(const QUuid& id) {
    QWebSocket* socket = connections_.take(id);
    if (!socket)
        return;
    lastSeen_.remove(id);
    forgetStranger(id);
    // Its descriptor is free again.
    resumeAccepting();
    socket->disconnect(this);
    socket->deleteLater();
    if (onClientDisconnected)
        onClientDisconnected(id);
}

QWebSocket* LocalWebSocketServer::release(const QUuid& id) {
    QWebSocket* socket = connections_.take(id);
    lastSeen_.remove(id);
    forgetStranger(id);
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
        resumeAccepting();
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
    return listener_ ? listener_->port() : 0;
}

bool LocalWebSocketServer::isListening() const {
    return listener_ && listener_->isListening();
}

bool LocalWebSocketServer::isAcceptPaused() const {
    return listener_ && listener_->isPaused();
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
