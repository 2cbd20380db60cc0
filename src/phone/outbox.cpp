#include "phone/outbox.h"

#include "link/identity_store.h"
#include "link/local_websocket_server.h"
#include "link/relay_connection.h"
#include "phone/phone_log.h"
#include "protocol/wire_message_types.h"

#include <QStringDecoder>

#include <utility>

namespace vantle {

Outbox::Outbox(ClientFields clients, LocalWebSocketServer& local, RelayConnection& relay)
    : clients_(clients), local_(local), relay_(relay), output_(clients, local, *this) {}

bool Outbox::mayGoPlain(const QString& type) {
    return type == WireType::keyExchange || type == WireType::pairingRejected;
}

std::optional<QByteArray> Outbox::sealForClient(const QByteArray& envelope, const QUuid& clientID,
                                                bool plainAllowed) {
    const auto key = clients_.sessionKeys().constFind(clientID);
    if (key == clients_.sessionKeys().cend()) {
        if (plainAllowed)
            return envelope;
        qCDebug(lcPhone) << "a phone without a session key was not sent a message";
        return std::nullopt;
    }
    if (!sealEnvelopeInto(envelope, keyBytes(*key), QUuid::createUuid(), envelopeTime(),
                          sealing_)) {
        qCDebug(lcPhone) << "sealing for a phone failed; message not sent";
        return std::nullopt;
    }
    return sealing_.outer.json;
}

void Outbox::deliver(const QByteArray& bytes, const QUuid& clientID) {
    if (clientID != clients_.relayClientID) {
        local_.send(bytes, clientID);
        return;
    }
    if (!relay_.hasSocket())
        return;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return;
    if (doubtedRelayKey_) {
        // Another handshake took the key meanwhile: what waits was for a
        // phone that is no longer the relay's.
        if (relayKey() != doubtedRelayKey_) {
            dropHeldForRelay();
        } else {
            if (heldForRelayBytes_ + text.size() > kHeldForRelayBytes) {
                qCDebug(lcPhone) << "too much waits for the relay's phone; a frame was dropped";
                return;
            }
            heldForRelay_.append(text);
            heldForRelayBytes_ += text.size();
            return;
        }
    }
    sendToRelay(text);
}

std::optional<QByteArray> Outbox::relayKey() const {
    const auto key = clients_.sessionKeys().constFind(clients_.relayClientID);
    if (key == clients_.sessionKeys().cend())
        return std::nullopt;
    return keyBytes(*key);
}

void Outbox::relayPeerJoined() {
    if (doubtedRelayKey_)
        return; // already in doubt since an earlier join
    doubtedRelayKey_ = relayKey();
    if (doubtedRelayKey_)
        qCDebug(lcPhone) << "a phone joined the relay's room; frames for its keyed phone wait";
}

void Outbox::relaySealedMessageOpened() {
    if (!doubtedRelayKey_)
        return;
    if (relayKey() != doubtedRelayKey_) {
        dropHeldForRelay();
        return;
    }
    // Still there: what waited goes out, in order, before anything newer.
    doubtedRelayKey_.reset();
    const QList<QString> held = std::exchange(heldForRelay_, {});
    heldForRelayBytes_ = 0;
    if (!relay_.hasSocket())
        return;
    for (const QString& frame : held)
        sendToRelay(frame);
}

void Outbox::relayPhoneGone() {
    dropHeldForRelay();
}

void Outbox::dropHeldForRelay() {
    if (!heldForRelay_.isEmpty())
        qCDebug(lcPhone) << heldForRelay_.size()
                         << "frames for a relay phone no longer there were dropped";
    doubtedRelayKey_.reset();
    heldForRelay_.clear();
    heldForRelayBytes_ = 0;
}

void Outbox::sendToRelay(const QString& frame) {
    // They reach the socket current at the call in the order they were made.
    relay_.send(frame);
}

bool Outbox::relayHasSocket() const {
    return relay_.hasSocket();
}

void Outbox::sendEnvelope(const QByteArray& envelope, const QUuid& clientID, bool plainAllowed) {
    const auto sealed = sealForClient(envelope, clientID, plainAllowed);
    if (sealed)
        deliver(*sealed, clientID);
}

void Outbox::sendEncoded(const std::optional<QByteArray>& envelope, const QUuid& to,
                         bool plainAllowed) {
    if (envelope)
        sendEnvelope(*envelope, to, plainAllowed);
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
        const auto sealed = sealForClient(*envelope, clientID);
        if (sealed)
            deliver(*sealed, clientID);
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
        sendEncoded(encodeEnvelope(QString(WireType::chatSync), sync), clientID);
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
    sendEncoded(encodeEnvelope(QString(WireType::chatSync), sync), clientID);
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
