#include "link/relay_connection.h"

#include "link/link_log.h"
#include "link/relay_room.h"
#include "appinfo/build_info.h"
#include "runtime/clock.h"
#include "runtime/periodic_loop.h"
#include "appinfo/user_defaults.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <cmath>

namespace vantle {

// The loops of one socket, started when it is made and ended by its token.
struct RelayLoops {
    // The relay must finish the upgrade within the request timeout.
    static QCoro::Task<void> openTimeout(QPointer<RelayConnection> relay,
                                         QPointer<QWebSocket> socket, CancelToken token) {
        const bool elapsed =
            co_await Clock::current().sleep(RelayConnection::kRequestTimeout, token);
        if (!elapsed || !relay || !socket)
            co_return;
        if (socket->state() != QAbstractSocket::ConnectedState) {
            qCDebug(lcRelay) << "relay did not finish the upgrade in time";
            relay->handleDisconnect(socket);
        }
    }

    static QCoro::Task<void> pingLoop(QPointer<RelayConnection> relay, QPointer<QWebSocket> socket,
                                      CancelToken token) {
        auto pinging = periodicLoop(
            RelayConnection::kHeartbeatInterval, token,
            [relay, socket, token]() -> QCoro::Task<bool> {
                if (!relay || !socket)
                    co_return false;
                auto answering = pingWithTimeout(socket, token);
                const bool alive = co_await answering;
                if (!relay || token.isCancelled())
                    co_return false;
                if (!alive) {
                    qCDebug(lcRelay) << "relay missed a heartbeat";
                    relay->handleDisconnect(socket);
                }
                co_return alive;
            });
        co_await pinging;
    }

    // One ping round: alive when the pong comes within the answer limit.
    static QCoro::Task<bool> pingWithTimeout(QPointer<QWebSocket> socket, CancelToken loopToken) {
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            co_return false;
        CancelToken answered;
        bool alive = false;
        const int loopCallback = loopToken.onCancel([answered]() mutable { answered.cancel(); });
        const auto connection =
            QObject::connect(socket, &QWebSocket::pong, socket, [&alive, answered]() mutable {
                // Only the first answer settles the round.
                if (!answered.isCancelled()) {
                    alive = true;
                    answered.cancel();
                }
            });
        socket->ping();
        co_await Clock::current().sleep(RelayConnection::kHeartbeatTimeout, answered);
        loopToken.removeCallback(loopCallback);
        if (socket)
            QObject::disconnect(connection);
        co_return alive;
    }

    static QCoro::Task<void> reconnectAfter(QPointer<RelayConnection> relay,
                                            std::chrono::milliseconds delay, CancelToken token) {
        const bool elapsed = co_await Clock::current().sleep(delay, token);
        if (elapsed && relay)
            relay->connect();
    }
};

RelayConnection::RelayConnection(QObject* parent) : QObject(parent) {
    randomUnit = [] { return QRandomGenerator::global()->generateDouble(); };
}

RelayConnection::~RelayConnection() {
    loopsToken_.cancel();
    reconnects_.cancel();
    if (socket_) {
        socket_->disconnect(this);
        socket_->abort();
        delete socket_;
    }
}

bool RelayConnection::isEnabled(const UserDefaults& defaults) {
    return defaults.boolValue("relayEnabled").value_or(true);
}

QString RelayConnection::configuredURL(const UserDefaults& defaults) {
    if (auto url = defaults.string("relayWSURL"))
        return *url;
    return QString::fromUtf8(BuildInfo::defaultRelayURL);
}

QString RelayConnection::room(const QString& pairingCode) {
    return relayRoomForPairingCode(pairingCode);
}

std::chrono::milliseconds RelayConnection::reconnectDelay(int attempt, double jitter) {
    const double base = std::min(0.5 * std::pow(2.0, std::min(attempt, 5)), 15.0);
    const double seconds = base + 0.5 * std::clamp(jitter, 0.0, 1.0);
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

QString RelayConnection::addressProblem(const QString& urlText) {
    const QUrl url(urlText, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss")))
        return QStringLiteral("the relay is off: its address is not a ws:// or wss:// URL");
    if (url.scheme() == QLatin1String("wss"))
        return {};
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        QHostAddress(host).isLoopback())
        return {};
    return QStringLiteral("the relay is off: %1 is not encrypted (ws://) and not on this machine, "
                          "so anyone on the way could read the pairing code; use a wss:// address")
        .arg(url.toString(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                          QUrl::RemoveFragment));
}

void RelayConnection::connect() {
    if (!running)
        return;
    if (!addressProblem(urlString).isEmpty()) {
        qCDebug(lcRelay) << "relay address not usable; not connecting";
        return;
    }

    loopsToken_.cancel();
    if (socket_) {
        QWebSocket* old = socket_;
        old->disconnect(this);
        old->close(QWebSocketProtocol::CloseCodeNormal);
        old->deleteLater();
        if (onLost)
            onLost();
    }

    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessageBytes);
    socket_ = socket;
    pending_.clear();

    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] {
        if (socket == socket_)
            flushPending();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this, socket](const QString& text) {
                         if (socket == socket_)
                             handleIncoming(text.toUtf8());
                     });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                     [this, socket](const QByteArray& bytes) {
                         if (socket == socket_)
                             handleIncoming(bytes);
                     });
    QObject::connect(socket, &QWebSocket::disconnected, this,
                     [this, socket] { handleDisconnect(socket); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError) { handleDisconnect(socket); });

    // Every socket starts with the hello that names the room.
    send(QStringLiteral("{\"type\":\"hello\",\"role\":\"mac\",\"room\":\"%1\",\"v\":1}")
             .arg(roomName));
    startLoops(socket);
    socket->open(QUrl(urlString, QUrl::StrictMode));
}

void RelayConnection::moveToRoom(const QString& room) {
    roomName = room;
    attempt_ = 0;
    connect();
}

void RelayConnection::startLoops(QWebSocket* socket) {
    loopsToken_ = CancelToken();
    QPointer<RelayConnection> self(this);
    QPointer<QWebSocket> watched(socket);
    RelayLoops::openTimeout(self, watched, loopsToken_);
    RelayLoops::pingLoop(self, watched, loopsToken_);
}

void RelayConnection::send(const QString& text) {
    if (!socket_)
        return;
    pending_.append(text);
    if (socket_->state() == QAbstractSocket::ConnectedState)
        flushPending();
}

void RelayConnection::flushPending() {
    // Frames leave in the order they were handed over.
    const QStringList frames = std::exchange(pending_, {});
    for (const QString& frame : frames)
        socket_->sendTextMessage(frame);
}

RelayConnection::Frame RelayConnection::classify(const QByteArray& frame) {
    const QJsonDocument document = QJsonDocument::fromJson(frame);
    const QJsonValue type = document.isObject() ? document.object().value("type") : QJsonValue();
    if (!type.isString() || !type.toString().startsWith(QLatin1String("relay.")))
        return Frame::data;
    if (type.toString() != QLatin1String("relay.peer"))
        return Frame::ignored;
    const QJsonValue state = document.object().value("state");
    if (state == QJsonValue("joined"))
        return Frame::peerJoined;
    if (state == QJsonValue("left"))
        return Frame::peerLeft;
    return Frame::ignored;
}

void RelayConnection::handleIncoming(const QByteArray& frame) {
    attempt_ = 0;
    switch (classify(frame)) {
    case Frame::data:
        if (onData)
            onData(frame);
        break;
    case Frame::peerJoined:
        if (onPeerJoined)
            onPeerJoined();
        break;
    case Frame::peerLeft:
        if (onPeerLeft)
            onPeerLeft();
        break;
    case Frame::ignored: qCDebug(lcRelay) << "relay control frame ignored"; break;
    }
}

void RelayConnection::handleDisconnect(QWebSocket* failed) {
    if (!socket_ || failed != socket_)
        return; // a stale report of a socket already given up
    loopsToken_.cancel();
    QWebSocket* socket = socket_;
    socket_.clear();
    pending_.clear();
    socket->disconnect(this);
    // Given up as lost: the connection is dropped without a close frame
    // (1006 is never sent on the wire).
    socket->abort();
    socket->deleteLater();
    if (onLost)
        onLost();
    scheduleReconnect();
}

void RelayConnection::scheduleReconnect() {
    if (!running)
        return;
    ++attempt_;
    const auto delay = reconnectDelay(attempt_, randomUnit ? randomUnit() : 0.0);
    qCDebug(lcRelay) << "relay connection lost; reconnect attempt" << attempt_ << "in"
                     << delay.count() << "ms";
    RelayLoops::reconnectAfter(QPointer<RelayConnection>(this), delay, reconnects_);
}

} // namespace vantle
