#include "link/local_websocket_server.h"

#include "appinfo/device_info.h"
#include "link/link_log.h"
#include "platform/host_info.h"
#include "platform/tcp_listener.h"
#include "runtime/clock.h"
#include "runtime/periodic_loop.h"

#include <QPointer>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>

#include <algorithm>

namespace vantle {

namespace {

QCoro::Task<void> sweepLoop(QPointer<LocalWebSocketServer> server, CancelToken token) {
    auto sweeping =
        periodicLoop(LocalWebSocketServer::kSweepPeriod, token, [server]() -> QCoro::Task<bool> {
            if (server)
                server->sweepStale();
            co_return bool(server);
        });
    co_await sweeping;
}

} // namespace

LocalWebSocketServer::LocalWebSocketServer(quint16 port,
                                           std::unique_ptr<ServiceAdvertiser> advertiser,
                                           QObject* parent)
    : QObject(parent), port_(port),
      advertiser_(advertiser ? std::move(advertiser) : ServiceAdvertiser::createDefault()),
      upgrader_(new QWebSocketServer(QStringLiteral("vantle-agent"),
                                     QWebSocketServer::NonSecureMode, this)) {
    onLinkNetworks = &HostInfo::onLinkNetworks;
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
    const QHash<QUuid, Connection> connections = std::exchange(connections_, {});
    // Each finds its connection gone.
    writable_.wakeAll();
    for (Connection connection : connections) {
        connection.deadline.cancel();
        if (connection.socket) {
            connection.socket->disconnect(this);
            connection.socket->abort();
            delete connection.socket;
        } else if (connection.accepted) {
            connection.accepted->disconnect(this);
            delete connection.accepted;
        }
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
    onLink_ = onLinkNetworks ? onLinkNetworks() : QList<Network>{};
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
    QList<QUuid> upgrading;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        if (!it->socket)
            upgrading.append(it.key());
    }
    for (const QUuid& id : upgrading)
        release(id);
    dropAllConnections();
    admission_.clear();
}

void LocalWebSocketServer::dropAllConnections() {
    QList<QUuid> ids;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        if (it->socket)
            ids.append(it.key());
    }
    for (const QUuid& id : ids)
        closeConnection(id);
}

void LocalWebSocketServer::handleMessage(const QByteArray& bytes, const QUuid& id) {
    const auto connection = connections_.find(id);
    if (bytes.isEmpty() || connection == connections_.end() || !connection->socket) {
        qCDebug(lcLink) << "empty message, or one from a dropped connection, ignored";
        return;
    }
    connection->spoke = true;
    // Bytes keep nothing alive: only a message the owner opened with the
    // connection's key and took as new does (markKeyShown). A phone whose
    // every message is refused is then closed by the sweep, and comes back
    // with a new key.
    if (onMessageReceived)
        onMessageReceived(bytes, id);
}

void LocalWebSocketServer::markAuthenticated(const QUuid& id, const QString& device) {
    const auto connection = connections_.find(id);
    if (connection == connections_.end() || !connection->socket)
        return;
    // Its limits stay a stranger's: a device id travels in clear, so
    // whoever saw one could hold large messages here without any key.
    connection->deadline.cancel();
    connection->device = device;
    connection->lastSeen = Clock::current().now();
    if (connection->state == State::stranger)
        connection->state = State::admitted;
}

void LocalWebSocketServer::markKeyShown(const QUuid& id) {
    const auto connection = connections_.find(id);
    if (connection == connections_.end() || connection->state == State::stranger)
        return;
    connection->lastSeen = Clock::current().now();
    if (connection->state == State::proven)
        return;
    connection->state = State::proven;
    connection->order = ++sequence_;
    if (connection->accepted)
        connection->accepted->setReadBufferSize(0);
    connection->socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    connection->socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    admission_.giveAcceptBack(connection->address);
    limitDeviceConnections(id, connection->device);
}

void LocalWebSocketServer::limitDeviceConnections(const QUuid& newcomer, const QString& device) {
    QList<QPair<quint64, QUuid>> others;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
        if (it.key() != newcomer && it->state == State::proven && it->device == device)
            others.append({it->order, it.key()});
    }
    std::sort(others.begin(), others.end());
    for (qsizetype i = 0; i + kMaxConnectionsPerDevice <= others.size(); ++i) {
        qCDebug(lcLink) << "too many connections of one device; the oldest closed";
        closeConnection(others[i].second);
    }
}

void LocalWebSocketServer::connectionEnded(const QUuid& id) {
    const auto connection = connections_.constFind(id);
    if (connection == connections_.cend() || !connection->socket)
        return;
    QWebSocket* socket = connection->socket;
    // A stranger that left ends its deadline too: else its sleep waits on
    // after the connection, past a quit.
    CancelToken deadline = connection->deadline;
    connections_.erase(connection);
    deadline.cancel();
    wakeWriters();
    // Its descriptor is free again.
    resumeAccepting();
    socket->disconnect(this);
    socket->deleteLater();
    if (onClientDisconnected)
        onClientDisconnected(id);
}

QWebSocket* LocalWebSocketServer::release(const QUuid& id) {
    const auto connection = connections_.constFind(id);
    if (connection == connections_.cend())
        return nullptr;
    CancelToken deadline = connection->deadline;
    deadline.cancel();
    QWebSocket* socket = connection->socket;
    const QPointer<QTcpSocket> accepted = connection->accepted;
    connections_.erase(connection);
    wakeWriters();
    if (!socket) {
        // Still upgrading: never reported.
        if (accepted) {
            accepted->disconnect(this);
            accepted->abort();
            accepted->deleteLater();
        }
        return nullptr;
    }
    if (accepted)
        accepted->disconnect(this);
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
    resumeAccepting();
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
    for (auto it = connections_.begin(); it != connections_.end(); ++it) {
        if (it->lastSeen && it->lastSeen->msecsTo(now) > kSilenceLimitMs) {
            stale.append(it.key());
            continue;
        }
        // A phone that keeps talking but reads nothing would otherwise stay
        // for good: what waits for it is bounded, not its stay.
        if (!it->socket || !it->accepted || it->accepted->bytesToWrite() == 0) {
            it->untakenSince.reset();
        } else if (!it->untakenSince) {
            it->untakenSince = now;
        } else if (it->untakenSince->msecsTo(now) > kSilenceLimitMs) {
            qCDebug(lcLink) << "a connection took nothing of what it was sent for"
                            << kSilenceLimitMs / 1000 << "s; closed";
            stale.append(it.key());
        }
    }
    for (const QUuid& id : stale)
        dropConnection(id);
    admission_.forgetFullBudgets();
    // Interfaces come and go with the networks the machine joins.
    if (onLinkNetworks)
        onLink_ = onLinkNetworks();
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

int LocalWebSocketServer::connectionCount() const {
    return static_cast<int>(std::count_if(connections_.cbegin(), connections_.cend(),
                                          [](const Connection& c) { return c.socket != nullptr; }));
}

bool LocalWebSocketServer::hasConnection(const QUuid& id) const {
    const auto connection = connections_.constFind(id);
    return connection != connections_.cend() && connection->socket;
}

QString LocalWebSocketServer::peerAddress(const QUuid& id) const {
    const auto connection = connections_.constFind(id);
    if (connection == connections_.cend() || !connection->socket)
        return QString();
    return connection->socket->peerAddress().toString();
}

std::optional<QDateTime> LocalWebSocketServer::lastSeen(const QUuid& id) const {
    const auto connection = connections_.constFind(id);
    if (connection == connections_.cend())
        return std::nullopt;
    return connection->lastSeen;
}

} // namespace vantle
