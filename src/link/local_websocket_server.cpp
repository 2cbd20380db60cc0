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
    // Its handshake timeout only covers sockets it accepted itself; ours run
    // on the stranger deadline instead.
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
    QList<QTcpSocket*> upgrading;
    for (auto it = strangers_.begin(); it != strangers_.end(); ++it) {
        it->deadline.cancel();
        if (it->socket && !connections_.contains(it.key()))
            upgrading.append(it->socket);
    }
    strangers_.clear();
    for (QTcpSocket* socket : std::as_const(upgrading)) {
        socket->disconnect(this);
        delete socket;
    }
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
    for (const QUuid& id : strangers_.keys()) {
        if (!connections_.contains(id))
            dropStranger(id);
    }
    dropAllConnections();
    lastSeen_.clear();
}

QString LocalWebSocketServer::addressKey(const QHostAddress& address) {
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString();
    // One IPv6 network hands its hosts any address of its /64 at no cost.
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

bool LocalWebSocketServer::acceptConnection(qintptr descriptor, const QHostAddress& peer) {
    const QString address = addressKey(peer);
    if (!admitsStranger(address)) {
        qCDebug(lcLink) << "too many connections not yet authenticated from" << address
                        << "; one more closed";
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
    CancelToken deadline;
    strangers_.insert(id, {address, ++sequence_, deadline, socket});
    connect(socket, &QObject::destroyed, this, [this, id] {
        if (!connections_.contains(id) && strangers_.contains(id)) {
            forgetStranger(id);
            resumeAccepting();
        }
    });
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
    if (!strangers_.contains(id))
        return;
    qCDebug(lcLink) << "connection not authenticated in time; closed";
    dropStranger(id);
}

void LocalWebSocketServer::dropStranger(const QUuid& id) {
    if (connections_.contains(id)) {
        dropConnection(id);
        return;
    }
    const auto stranger = strangers_.constFind(id);
    if (stranger == strangers_.cend())
        return;
    const QPointer<QTcpSocket> socket = stranger->socket;
    forgetStranger(id);
    if (socket) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    resumeAccepting();
}

int LocalWebSocketServer::strangerCount() {
    // Upgrades that failed or were given up are gone once their socket is.
    QList<QUuid> gone;
    for (auto it = strangers_.cbegin(); it != strangers_.cend(); ++it) {
        if (!connections_.contains(it.key()) &&
            (!it->socket || it->socket->state() == QAbstractSocket::UnconnectedState))
            gone.append(it.key());
    }
    for (const QUuid& id : gone)
        forgetStranger(id);
    return static_cast<int>(strangers_.size());
}

int LocalWebSocketServer::strangerCount(const QHostAddress& address) {
    strangerCount();
    const QString key = addressKey(address);
    return static_cast<int>(std::count_if(strangers_.cbegin(), strangers_.cend(),
                                          [&](const Stranger& s) { return s.address == key; }));
}

bool LocalWebSocketServer::admitsStranger(const QString& address) {
    strangerCount();
    QHash<QString, int> perAddress;
    for (const Stranger& stranger : std::as_const(strangers_))
        ++perAddress[stranger.address];
    if (perAddress.value(address) >= kMaxStrangersPerAddress)
        return false;
    if (strangers_.size() < kMaxStrangers)
        return true;
    // Refusing here would let a few addresses keep every phone out: the
    // address holding the most gives up its oldest instead.
    QUuid oldest;
    quint64 oldestOrder = 0;
    int most = 0;
    for (auto it = strangers_.cbegin(); it != strangers_.cend(); ++it) {
        const int held = perAddress.value(it->address);
        if (held > most || (held == most && it->order < oldestOrder)) {
            most = held;
            oldest = it.key();
            oldestOrder = it->order;
        }
    }
    qCDebug(lcLink) << "stranger limit reached; the oldest from" << strangers_.value(oldest).address
                    << "makes room";
    dropStranger(oldest);
    return true;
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
    // The stranger whose accepted socket this upgrade came from.
    const QHostAddress peer = socket->peerAddress();
    const quint16 peerPort = socket->peerPort();
    auto stranger = strangers_.begin();
    for (; stranger != strangers_.end(); ++stranger) {
        const QPointer<QTcpSocket>& accepted = stranger->socket;
        if (accepted && !connections_.contains(stranger.key()) &&
            accepted->peerPort() == peerPort && accepted->peerAddress() == peer)
            break;
    }
    // Only upgraded sockets are handed over; one that already ended, or was
    // given up on, never became ready and is neither kept nor reported.
    if (socket->state() != QAbstractSocket::ConnectedState || stranger == strangers_.end()) {
        qCDebug(lcLink) << "connection ended before its upgrade; dropped";
        socket->abort();
        socket->deleteLater();
        return;
    }
    const QUuid id = stranger.key();
    socket->setParent(this);
    // A stranger's message larger than a handshake closes its connection.
    socket->setMaxAllowedIncomingMessageSize(kMaxStrangerMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxStrangerMessageBytes);
    connections_.insert(id, socket);

    // Pongs are queued without our asking: after each read, what waits for a
    // peer that reads nothing is looked at.
    connect(
        stranger->socket, &QTcpSocket::readyRead, this, [this, id] { checkStrangerBacklog(id); },
        Qt::QueuedConnection);

    // Text and binary messages are handed on alike.
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, id](const QString& text) { handleMessage(text.toUtf8(), id); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [this, id](const QByteArray& bytes) { handleMessage(bytes, id); });
    connect(socket, &QWebSocket::disconnected, this, [this, id] { connectionEnded(id); });
    connect(socket, &QWebSocket::bytesWritten, this, [this, id](qint64 bytes) {
        if (onBytesWritten)
            onBytesWritten(id, bytes);
    });

    // The upgrade is complete: the connection is ready.
    lastSeen_.insert(id, Clock::current().now());
    if (onClientConnected)
        onClientConnected(id);
}

void LocalWebSocketServer::checkStrangerBacklog(const QUuid& id) {
    const auto stranger = strangers_.constFind(id);
    if (stranger == strangers_.cend() || !stranger->socket ||
        stranger->socket->bytesToWrite() <= kMaxStrangerPendingBytes)
        return;
    qCDebug(lcLink) << "a connection not yet authenticated reads nothing of what it is sent; "
                       "closed";
    dropConnection(id);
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

void LocalWebSocketServer::markAuthenticated(const QUuid& id, const QString& device) {
    QWebSocket* socket = connections_.value(id);
    if (!socket)
        return;
    if (QTcpSocket* accepted = strangers_.value(id).socket)
        accepted->setReadBufferSize(0);
    forgetStranger(id);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    lastSeen_.insert(id, Clock::current().now());
    authenticated_.insert(id, {device, ++sequence_, false});
    limitDeviceConnections(id, device);
}

void LocalWebSocketServer::limitDeviceConnections(const QUuid& newcomer, const QString& device) {
    for (;;) {
        QList<QUuid> others;
        for (auto it = authenticated_.cbegin(); it != authenticated_.cend(); ++it) {
            if (it.key() != newcomer && it->device == device)
                others.append(it.key());
        }
        if (others.size() < kMaxConnectionsPerDevice)
            return;
        // A connection that never showed the key goes before one that did,
        // so that a replayed device id cannot push the phone itself out.
        const auto older = [this](const QUuid& a, const QUuid& b) {
            const Authenticated& x = authenticated_[a];
            const Authenticated& y = authenticated_[b];
            return std::pair(x.keyShown, x.order) < std::pair(y.keyShown, y.order);
        };
        const QUuid victim = *std::min_element(others.cbegin(), others.cend(), older);
        qCDebug(lcLink) << "too many connections of one device; the oldest closed";
        closeConnection(victim);
    }
}

void LocalWebSocketServer::markKeyShown(const QUuid& id) {
    if (auto it = authenticated_.find(id); it != authenticated_.end())
        it->keyShown = true;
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
    authenticated_.remove(id);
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
    authenticated_.remove(id);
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
    checkStrangerBacklog(id);
}

qint64 LocalWebSocketServer::bytesToWrite(const QUuid& id) const {
    const QWebSocket* socket = connections_.value(id);
    return socket ? socket->bytesToWrite() : 0;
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
