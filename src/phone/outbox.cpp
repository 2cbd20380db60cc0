#include "phone/outbox.h"

#include "link/local_websocket_server.h"
#include "protocol/wire_message_types.h"

#include <utility>

namespace vantle {

Outbox::Outbox(ClientFields clients, LocalWebSocketServer& local, RelayConnection& relay)
    : clients_(clients), local_(local), delivery_(clients, local, relay),
      output_(clients, local, delivery_) {}

bool Outbox::mayGoPlain(const QString& type) {
    return type == WireType::keyExchange || type == WireType::pairingRejected;
}

void Outbox::broadcastEncoded(const std::optional<QByteArray>& envelope, bool skipRelay) {
    if (!envelope)
        return;
    // The phones authenticated now receive it; one authenticated later does not.
    const QSet<QUuid> recipients = clients_.authenticatedClients();
    for (const QUuid& clientID : recipients) {
        if (skipRelay && clientID == clients_.relayClientID)
            continue;
        if (!clients_.authenticatedClients().contains(clientID))
            continue;
        const auto sealed = delivery_.sealForClient(*envelope, clientID);
        if (sealed)
            delivery_.deliver(*sealed, clientID);
    }
}

void Outbox::sendChat(const WireChatSync& sync, const QUuid& clientID) {
    deliverChat(sync, clientID);
}

void Outbox::broadcastChat(const WireChatSync& sync) {
    const QSet<QUuid> recipients = clients_.authenticatedClients();
    for (const QUuid& clientID : recipients)
        deliverChat(sync, clientID);
}

void Outbox::deliverChat(const WireChatSync& sync, const QUuid& clientID) {
    // The relay's one socket carries every phone behind it: nothing to tell
    // one phone's reading from another's there.
    if (clientID == clients_.relayClientID || !local_.hasConnection(clientID)) {
        delivery_.sendEncoded(encodeEnvelope(QString(WireType::chatSync), sync), clientID);
        return;
    }
    ChatRoute& route = chatRoutes_[clientID];
    if (route.written < route.lastChatTaken) {
        route.waiting.insert(sync.sessionID, sync);
        return;
    }
    sendChatNow(sync, clientID, route);
}

void Outbox::sendChatNow(const WireChatSync& sync, const QUuid& clientID, ChatRoute& route) {
    delivery_.sendEncoded(encodeEnvelope(QString(WireType::chatSync), sync), clientID);
    // Written synchronously into the connection's buffer: taken once the
    // connection took all it holds now.
    route.lastChatTaken = route.written + local_.bytesToWrite(clientID);
}

void Outbox::bytesWritten(const QUuid& clientID, qint64 bytes) {
    sendChatsTaken(clientID, bytes);
    output_.sendWaitingOutput(clientID);
}

void Outbox::sendChatsTaken(const QUuid& clientID, qint64 bytes) {
    const auto found = chatRoutes_.find(clientID);
    if (found == chatRoutes_.end())
        return;
    ChatRoute& route = *found;
    route.written += bytes;
    if (route.written < route.lastChatTaken || route.waiting.isEmpty())
        return;
    const QHash<QUuid, WireChatSync> waiting = std::exchange(route.waiting, {});
    if (!clients_.authenticatedClients().contains(clientID))
        return;
    for (const WireChatSync& sync : waiting)
        sendChatNow(sync, clientID, route);
}

void Outbox::forgetClient(const QUuid& clientID) {
    chatRoutes_.remove(clientID);
    output_.forgetClient(clientID);
}

void Outbox::forgetSession(const QUuid& sessionID) {
    output_.forgetSession(sessionID);
}

bool Outbox::clientReachable(const QUuid& clientID) const {
    return clientID == clients_.relayClientID || local_.hasConnection(clientID);
}

QString Outbox::remoteAddress(const QUuid& clientID) const {
    // Every phone behind the relay shares one address.
    if (clientID == clients_.relayClientID)
        return QStringLiteral("relay");
    return local_.peerAddress(clientID);
}

QCoro::Task<void> Outbox::sendChunk(QUuid toClient, OutputChunk chunk) {
    return output_.sendChunk(toClient, std::move(chunk));
}

void Outbox::broadcastChunk(OutputChunk chunk, bool skipRelay) {
    output_.broadcastChunk(std::move(chunk), skipRelay);
}

quint64 Outbox::replayStarts(QUuid toClient, QUuid sessionID, quint64 liveFrom) {
    return output_.replayStarts(toClient, sessionID, liveFrom);
}

void Outbox::replayEnds(QUuid toClient, QUuid sessionID) {
    output_.replayEnds(toClient, sessionID);
}

} // namespace vantle
