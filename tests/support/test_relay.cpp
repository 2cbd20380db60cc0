#include "support/test_relay.h"

#include <algorithm>

#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketServer>

namespace vantle::test {

struct TestRelay::Peer {
    QWebSocket* socket = nullptr;
    QString role; // "mac" or "phone" once the hello came
    QString room;
};

TestRelay::TestRelay()
    : server_(std::make_unique<QWebSocketServer>("test-relay", QWebSocketServer::NonSecureMode)) {
    server_->listen(QHostAddress::LocalHost, 0);
    QObject::connect(server_.get(), &QWebSocketServer::newConnection, this, &TestRelay::accept);
}

TestRelay::~TestRelay() {
    for (Peer* peer : std::as_const(peers_)) {
        peer->socket->disconnect(this);
        peer->socket->abort();
        delete peer->socket;
        delete peer;
    }
}

QUrl TestRelay::url() const {
    return QUrl(QStringLiteral("ws://127.0.0.1:%1/v1/ws").arg(server_->serverPort()));
}

void TestRelay::accept() {
    while (server_->hasPendingConnections()) {
        auto* peer = new Peer;
        peer->socket = server_->nextPendingConnection();
        peers_.append(peer);
        QWebSocket* socket = peer->socket;
        QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                         [this, peer](const QString& text) { onFrame(peer, text.toUtf8()); });
        QObject::connect(socket, &QWebSocket::binaryMessageReceived, this,
                         [this, peer](const QByteArray& bytes) { onFrame(peer, bytes); });
        QObject::connect(socket, &QWebSocket::disconnected, this,
                         [this, socket] { remove(socket); });
        QObject::connect(socket, &QWebSocket::pong, this,
                         [this, peer](quint64, const QByteArray& payload) {
                             if (peer->role == "mac")
                                 leftPingsAnswered_ =
                                     std::max(leftPingsAnswered_, payload.toULongLong());
                         });
    }
}

void TestRelay::onFrame(Peer* peer, const QByteArray& frame) {
    const QJsonObject object = QJsonDocument::fromJson(frame).object();
    const QString type = object.value("type").toString();
    if (peer->role.isEmpty()) {
        if (type != "hello")
            return; // the first frame must name the room
        peer->role = object.value("role").toString();
        peer->room = object.value("room").toString();
        if (peer->role == "mac") {
            macHellos.append(object);
            macHelloFrames.append(frame);
            ++macConnections;
            // A new connection carries nothing sealed before it.
            leftPingsAnswered_ = leftPings_;
        } else {
            sendToMac(R"({"type":"relay.peer","state":"joined"})");
        }
        return;
    }
    if (peer->role == "mac") {
        framesFromMac.append(frame);
        if (type == "relay.push") {
            pushes.append(object);
            return;
        }
        if (type == "relay.activity") {
            activities.append(object);
            return;
        }
        if (leftUnread())
            framesBeforeLeftWasRead.insert(frame);
        for (Peer* other : std::as_const(peers_))
            if (other->role == "phone" && other->room == peer->room)
                other->socket->sendTextMessage(QString::fromUtf8(frame));
        return;
    }
    for (Peer* other : std::as_const(peers_))
        if (other->role == "mac" && other->room == peer->room)
            other->socket->sendTextMessage(QString::fromUtf8(frame));
}

bool TestRelay::macConnected() const {
    for (const Peer* peer : peers_)
        if (peer->role == "mac")
            return true;
    return false;
}

int TestRelay::phoneCount() const {
    int count = 0;
    for (const Peer* peer : peers_)
        count += peer->role == "phone" ? 1 : 0;
    return count;
}

void TestRelay::dropMac() {
    for (Peer* peer : std::as_const(peers_))
        if (peer->role == "mac")
            peer->socket->abort();
}

void TestRelay::sendToMac(const QByteArray& frame) {
    for (Peer* peer : std::as_const(peers_))
        if (peer->role == "mac")
            peer->socket->sendTextMessage(QString::fromUtf8(frame));
}

void TestRelay::remove(QWebSocket* socket) {
    for (qsizetype i = 0; i < peers_.size(); ++i) {
        Peer* peer = peers_[i];
        if (peer->socket != socket)
            continue;
        peers_.removeAt(i);
        if (peer->role == "phone") {
            // Tell the room's Mac, as the relay does.
            for (Peer* other : std::as_const(peers_))
                if (other->role == "mac" && other->room == peer->room) {
                    other->socket->sendTextMessage(R"({"type":"relay.peer","state":"left"})");
                    other->socket->ping(QByteArray::number(++leftPings_));
                }
        }
        socket->deleteLater();
        delete peer;
        return;
    }
}

} // namespace vantle::test
