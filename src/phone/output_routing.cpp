#include "phone/output_routing.h"

#include "link/local_websocket_server.h"
#include "phone/phone_log.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_output_chunk.h"

#include <algorithm>
#include <limits>

namespace vantle {

OutputRouting::OutputRouting(ClientFields clients, LocalWebSocketServer& local,
                             SealedDelivery& delivery)
    : clients_(clients), local_(local), delivery_(delivery) {}

void OutputRouting::forgetClient(const QUuid& clientID) {
    waitingOutput_.remove(clientID);
    liveRoutes_.remove(clientID);
}

void OutputRouting::forgetSession(const QUuid& sessionID) {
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

std::optional<QByteArray> OutputRouting::encodeChunk(const OutputChunk& chunk) {
    if (encodeEnvelopeInto(QString(WireType::outputChunk), QUuid::createUuid(),
                           SealedDelivery::envelopeTime(), wireChunk(chunk), chunkFrame_))
        return std::nullopt;
    return chunkFrame_.json;
}

QCoro::Task<void> OutputRouting::sendChunk(QUuid toClient, OutputChunk chunk) {
    // Terminal output reaches authenticated phones only: one that left or lost
    // its pairing while its history was being replayed gets nothing more.
    if (!clients_.authenticatedClients().contains(toClient))
        co_return;
    const bool relayed = toClient == clients_.relayClientID;
    if (!relayed && liveRoutes_.value(toClient).value(chunk.sessionID).has(chunk.sequence))
        co_return;
    delivery_.sendEncoded(encodeChunk(chunk), toClient);
    if (!relayed)
        noteReplayed(toClient, chunk);
    // A replay of the scrollback is paced by what the phone reads, so that it
    // stays within the connection's backlog bound.
    if (toClient != clients_.relayClientID) {
        auto draining = local_.drained(toClient);
        co_await draining;
    }
}

bool OutputRouting::keepsUp(const QUuid& clientID) {
    if (local_.bytesToWrite(clientID) <= kBehindBytes)
        return true;
    // The socket writes on the next turn of the event loop, which a flood
    // of output keeps away: the kernel may take it all now.
    local_.flush(clientID);
    return local_.bytesToWrite(clientID) <= kBehindBytes;
}

void OutputRouting::noteLive(const QUuid& clientID, const OutputChunk& chunk) {
    // A session no longer listed has no route, and gets none back from
    // what was still held of it.
    LiveRoute* route = liveRouteOf(clientID, chunk.sessionID);
    if (route && !chunk.data.isEmpty())
        route->midLine = !chunk.data.endsWith('\n');
}

OutputRouting::LiveRoute* OutputRouting::liveRouteOf(const QUuid& clientID,
                                                     const QUuid& sessionID) {
    const auto routes = liveRoutes_.find(clientID);
    if (routes == liveRoutes_.end())
        return nullptr;
    const auto route = routes->find(sessionID);
    return route == routes->end() ? nullptr : &*route;
}

void OutputRouting::noteHanded(const QUuid& clientID, const OutputChunk& chunk) {
    LiveRoute* route = liveRouteOf(clientID, chunk.sessionID);
    if (!route)
        return;
    if (route->haveHigh == 0)
        route->haveLow = chunk.sequence;
    route->haveHigh = std::max(route->haveHigh, chunk.sequence);
}

void OutputRouting::noteReplayed(const QUuid& clientID, const OutputChunk& chunk) {
    LiveRoute* route = liveRouteOf(clientID, chunk.sessionID);
    if (!route)
        return;
    route->replayLow =
        route->replayLow == 0 ? chunk.sequence : std::min(route->replayLow, chunk.sequence);
    route->replayHigh = std::max(route->replayHigh, chunk.sequence);
}

void OutputRouting::broadcastChunk(OutputChunk chunk, bool skipRelay) {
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
        if (const auto sealed = delivery_.sealForClient(*envelope, clientID))
            delivery_.deliver(*sealed, clientID);
    }
}

quint64 OutputRouting::replayStarts(QUuid toClient, QUuid sessionID, quint64 liveFrom) {
    if (toClient == clients_.relayClientID)
        return std::numeric_limits<quint64>::max(); // the relay's phones get no live output
    LiveRoute& route = liveRoutes_[toClient][sessionID];
    ++route.replays;
    if (route.liveFrom == 0)
        route.liveFrom = std::max<quint64>(liveFrom, 1);
    return route.liveFrom;
}

void OutputRouting::replayEnds(QUuid toClient, QUuid sessionID) {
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

void OutputRouting::holdOutput(const OutputChunk& chunk, const QUuid& clientID) {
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

void OutputRouting::sendWaitingOutput(const QUuid& clientID) {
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
        if (const auto sealed =
                envelope ? delivery_.sealForClient(*envelope, clientID) : std::nullopt)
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

qsizetype OutputRouting::waitingOutputBytes(const QUuid& clientID) const {
    const auto waiting = waitingOutput_.constFind(clientID);
    return waiting == waitingOutput_.cend() ? 0 : waiting->bytes();
}

qsizetype OutputRouting::liveRouteCount() const {
    qsizetype count = 0;
    for (const auto& routes : liveRoutes_)
        count += routes.size();
    return count;
}

} // namespace vantle
