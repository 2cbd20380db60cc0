#include "phone/sealed_delivery.h"

#include "link/identity_store.h"
#include "link/local_websocket_server.h"
#include "link/relay_connection.h"
#include "phone/phone_log.h"

#include <QStringDecoder>

#include <utility>

namespace vantle {

SealedDelivery::SealedDelivery(ClientFields clients, LocalWebSocketServer& local,
                               RelayConnection& relay)
    : clients_(clients), local_(local), relay_(relay) {}

std::optional<QByteArray> SealedDelivery::sealForClient(const QByteArray& envelope,
                                                        const QUuid& clientID, bool plainAllowed) {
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

void SealedDelivery::deliver(const QByteArray& bytes, const QUuid& clientID) {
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

std::optional<QByteArray> SealedDelivery::relayKey() const {
    const auto key = clients_.sessionKeys().constFind(clients_.relayClientID);
    if (key == clients_.sessionKeys().cend())
        return std::nullopt;
    return keyBytes(*key);
}

void SealedDelivery::relayPeerJoined() {
    if (doubtedRelayKey_)
        return; // already in doubt since an earlier join
    doubtedRelayKey_ = relayKey();
    if (doubtedRelayKey_)
        qCDebug(lcPhone) << "a phone joined the relay's room; frames for its keyed phone wait";
}

void SealedDelivery::relaySealedMessageOpened() {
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

void SealedDelivery::relayPhoneGone() {
    dropHeldForRelay();
}

void SealedDelivery::dropHeldForRelay() {
    if (!heldForRelay_.isEmpty())
        qCDebug(lcPhone) << heldForRelay_.size()
                         << "frames for a relay phone no longer there were dropped";
    doubtedRelayKey_.reset();
    heldForRelay_.clear();
    heldForRelayBytes_ = 0;
}

void SealedDelivery::sendToRelay(const QString& frame) {
    // They reach the socket current at the call in the order they were made.
    relay_.send(frame);
}

bool SealedDelivery::relayHasSocket() const {
    return relay_.hasSocket();
}

void SealedDelivery::sendEnvelope(const QByteArray& envelope, const QUuid& clientID,
                                  bool plainAllowed) {
    const auto sealed = sealForClient(envelope, clientID, plainAllowed);
    if (sealed)
        deliver(*sealed, clientID);
}

void SealedDelivery::sendEncoded(const std::optional<QByteArray>& envelope, const QUuid& to,
                                 bool plainAllowed) {
    if (envelope)
        sendEnvelope(*envelope, to, plainAllowed);
}

} // namespace vantle
