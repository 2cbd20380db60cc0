#include "phone/outbox.h"

#include "link/identity_store.h"
#include "link/local_websocket_server.h"
#include "link/relay_connection.h"
#include "phone/phone_log.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_output_chunk.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>

#include <utility>

namespace vantle {

Outbox::Outbox(ClientFields clients, LocalWebSocketServer& local, RelayConnection& relay)
    : clients_(clients), local_(local), relay_(relay) {}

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
    sendWaitingOutput(clientID);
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
    waitingOutput_.remove(clientID);
    liveRoutes_.remove(clientID);
}

void Outbox::forgetSession(const QUuid& sessionID) {
    // Live output held behind a replay of the session goes on now: the
    // replay's end finds no route to release it.
    QList<QUuid> released;
    for (auto routes = liveRoutes_.begin(); routes != liveRoutes_.end();) {
        const auto route = routes->constFind(sessionID);
        if (route != routes->cend()) {
            if (route->replays > 0)
                released.append(routes.key());
            routes->erase(route);
        }
        routes = routes->isEmpty() ? liveRoutes_.erase(routes) : std::next(routes);
    }
    for (const QUuid& clientID : released)
        sendWaitingOutput(clientID);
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

namespace {
WireOutputChunk wireChunk(const OutputChunk& chunk) {
    WireOutputChunk wire;
    wire.sessionID = chunk.sessionID;
    wire.sequence = chunk.sequence;
    wire.data = chunk.data;
    wire.stream = OutputChunk::rawValue(chunk.stream);
    wire.ts = chunk.timestamp.toMSecsSinceEpoch() / 1000.0;
    return wire;
}
} // namespace

std::optional<QByteArray> Outbox::encodeChunk(const OutputChunk& chunk) {
    if (encodeEnvelopeInto(QString(WireType::outputChunk), QUuid::createUuid(), envelopeTime(),
                           wireChunk(chunk), chunkFrame_))
        return std::nullopt;
    return chunkFrame_.json;
}

QCoro::Task<void> Outbox::sendChunk(QUuid toClient, OutputChunk chunk) {
    // Terminal output reaches authenticated phones only: one that left or lost
    // its pairing while its history was being replayed gets nothing more.
    if (!clients_.authenticatedClients().contains(toClient))
        co_return;
    const bool relayed = toClient == clients_.relayClientID;
    if (!relayed && liveRoutes_.value(toClient).value(chunk.sessionID).has(chunk.sequence))
        co_return;
    sendEncoded(encodeChunk(chunk), toClient);
    if (!relayed)
        noteReplayed(toClient, chunk);
    // A replay of the scrollback is paced by what the phone reads, so that it
    // stays within the connection's backlog bound.
    if (toClient != clients_.relayClientID) {
        auto draining = local_.drained(toClient);
        co_await draining;
    }
}

bool Outbox::keepsUp(const QUuid& clientID) {
    if (local_.bytesToWrite(clientID) <= kBehindBytes)
        return true;
    // The socket writes on the next turn of the event loop, which a flood
    // of output keeps away: the kernel may take it all now.
    local_.flush(clientID);
    return local_.bytesToWrite(clientID) <= kBehindBytes;
}

void Outbox::noteLive(const QUuid& clientID, const OutputChunk& chunk) {
    // A session no longer listed has no route, and gets none back from
    // what was still held of it.
    LiveRoute* route = liveRouteOf(clientID, chunk.sessionID);
    if (route && !chunk.data.isEmpty())
        route->midLine = !chunk.data.endsWith('\n');
}

Outbox::LiveRoute* Outbox::liveRouteOf(const QUuid& clientID, const QUuid& sessionID) {
    const auto routes = liveRoutes_.find(clientID);
    if (routes == liveRoutes_.end())
        return nullptr;
    const auto route = routes->find(sessionID);
    return route == routes->end() ? nullptr : &*route;
}

void Outbox::noteHanded(const QUuid& clientID, const OutputChunk& chunk) {
    LiveRoute* route = liveRouteOf(clientID, chunk.sessionID);
    if (!route)
        return;
    if (route->haveHigh == 0)
        route->haveLow = chunk.sequence;
    route->haveHigh = std::max(route->haveHigh, chunk.sequence);
}

void Outbox::noteReplayed(const QUuid& clientID, const OutputChunk& chunk) {
    LiveRoute* route = liveRouteOf(clientID, chunk.sessionID);
    if (!route)
        return;
    route->replayLow =
        route->replayLow == 0 ? chunk.sequence : std::min(route->replayLow, chunk.sequence);
    route->replayHigh = std::max(route->replayHigh, chunk.sequence);
}

void Outbox::broadcastChunk(OutputChunk chunk, bool skipRelay) {
    // As broadcastEncoded(), but a local connection that is behind, or that
    // still holds output of this session, or replays it, has the chunk held.
    std::optional<QByteArray> envelope;
    bool encoded = false;
    const QSet<QUuid> recipients = clients_.authenticatedClients();
    for (const QUuid& clientID : recipients) {
        const bool relayed = clientID == clients_.relayClientID;
        if (relayed && skipRelay)
            continue;
        if (!relayed) {
            if (!local_.hasConnection(clientID))
                continue;
            const auto waiting = waitingOutput_.constFind(clientID);
            LiveRoute& slot = liveRoutes_[clientID][chunk.sessionID];
            if (slot.liveFrom == 0)
                slot.liveFrom = chunk.sequence;
            const LiveRoute route = slot;
            // Made before the phone's replay began, and given by it.
            if (chunk.sequence < route.liveFrom)
                continue;
            if ((waiting != waitingOutput_.cend() && waiting->holds(chunk.sessionID)) ||
                route.replays > 0 || !keepsUp(clientID)) {
                holdOutput(chunk, clientID);
                continue;
            }
            noteLive(clientID, chunk);
            noteHanded(clientID, chunk);
        }
        if (!encoded) {
            envelope = encodeChunk(chunk);
            encoded = true;
        }
        if (!envelope)
            return;
        if (const auto sealed = sealForClient(*envelope, clientID))
            deliver(*sealed, clientID);
    }
}

quint64 Outbox::replayStarts(QUuid toClient, QUuid sessionID, quint64 liveFrom) {
    if (toClient == clients_.relayClientID)
        return std::numeric_limits<quint64>::max(); // the relay's phones get no live output
    LiveRoute& route = liveRoutes_[toClient][sessionID];
    ++route.replays;
    if (route.liveFrom == 0)
        route.liveFrom = std::max<quint64>(liveFrom, 1);
    return route.liveFrom;
}

void Outbox::replayEnds(QUuid toClient, QUuid sessionID) {
    LiveRoute* route = liveRouteOf(toClient, sessionID);
    if (!route || route->replays == 0)
        return;
    if (--route->replays > 0)
        return;
    // The replay gave the numbers just below the run the phone had.
    if (route->replayHigh != 0) {
        route->haveLow =
            route->haveHigh == 0 ? route->replayLow : std::min(route->haveLow, route->replayLow);
        route->haveHigh = std::max(route->haveHigh, route->replayHigh);
        route->replayLow = route->replayHigh = 0;
    }
    // What came live meanwhile follows the replay.
    sendWaitingOutput(toClient);
}

void Outbox::holdOutput(const OutputChunk& chunk, const QUuid& clientID) {
    auto waiting = waitingOutput_.find(clientID);
    if (waiting == waitingOutput_.end()) {
        qCDebug(lcPhone) << "a phone is behind; its live output is held and merged";
        waiting = waitingOutput_.insert(clientID, WaitingOutput{});
    }
    const bool midLine = liveRoutes_.value(clientID).value(chunk.sessionID).midLine;
    noteLive(clientID, chunk);
    if (!waiting->add(chunk, midLine))
        return;
    // Only a phone that proved its key is kept however far behind it falls.
    if (local_.dropIfUnproven(clientID)) {
        waitingOutput_.remove(clientID);
        return;
    }
    qCDebug(lcPhone) << "a phone is far behind; the oldest output held for it is skipped";
}

void Outbox::sendWaitingOutput(const QUuid& clientID) {
    if (sendingWaiting_.contains(clientID))
        return;
    auto waiting = waitingOutput_.find(clientID);
    if (waiting == waitingOutput_.end())
        return;
    if (!clients_.authenticatedClients().contains(clientID) || !local_.hasConnection(clientID)) {
        waitingOutput_.erase(waiting);
        return;
    }
    sendingWaiting_.insert(clientID);
    // Sessions still replayed to the phone wait on behind their replay.
    QSet<QUuid> replaying;
    const QHash<QUuid, LiveRoute> routes = liveRoutes_.value(clientID);
    for (auto it = routes.cbegin(); it != routes.cend(); ++it)
        if (it->replays > 0)
            replaying.insert(it.key());
    while (keepsUp(clientID)) {
        waiting = waitingOutput_.find(clientID);
        if (waiting == waitingOutput_.end())
            break;
        std::optional<OutputChunk> chunk = waiting->take(replaying);
        if (!chunk)
            break;
        noteLive(clientID, *chunk);
        noteHanded(clientID, *chunk);
        const auto envelope = encodeChunk(*chunk);
        if (const auto sealed = envelope ? sealForClient(*envelope, clientID) : std::nullopt)
            local_.send(*sealed, clientID);
        // The send may have given up on the connection.
        if (!local_.hasConnection(clientID)) {
            waitingOutput_.remove(clientID);
            sendingWaiting_.remove(clientID);
            return;
        }
    }
    sendingWaiting_.remove(clientID);
    waiting = waitingOutput_.find(clientID);
    if (waiting != waitingOutput_.end() && waiting->isEmpty()) {
        qCDebug(lcPhone) << "a phone caught up with the output held for it";
        waitingOutput_.erase(waiting);
    }
}

qsizetype Outbox::waitingOutputBytes(const QUuid& clientID) const {
    const auto waiting = waitingOutput_.constFind(clientID);
    return waiting == waitingOutput_.cend() ? 0 : waiting->bytes();
}

qsizetype Outbox::liveRouteCount() const {
    qsizetype count = 0;
    for (const auto& routes : liveRoutes_)
        count += routes.size();
    return count;
}

} // namespace vantle
