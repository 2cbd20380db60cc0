#include "app/agent_core.h"

#include "protocol/base64.h"

#include "link/device_info.h"
#include "link/pairing_store.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_pairing.h"
#include "protocol/wire_phone_requests.h"

namespace vantle {

namespace {

bool isTrimmedSpace(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

WirePairingRejected rejection(const QString& reason) {
    WirePairingRejected rejected;
    rejected.reason = reason;
    return rejected;
}

} // namespace

QString AgentCore::comparableCode(const QString& code) {
    qsizetype start = 0, end = code.size();
    while (start < end && isTrimmedSpace(code[start]))
        ++start;
    while (end > start && isTrimmedSpace(code[end - 1]))
        --end;
    return code.mid(start, end - start).toUpper();
}

QCoro::Task<void> AgentCore::handleHandshake(WireEnvelope envelope, QUuid clientID) {
    const auto handshake = wireJSONDecoder.decode<WireHandshake>(envelope.payload);
    if (!handshake)
        co_return;

    if (handshake->clientPub) {
        const auto decoded = base64::decode(handshake->clientPub->toUtf8());
        if (decoded)
            clientPubByClient.edit([&](auto& pubs) { pubs.insert(clientID, *decoded); });
    }

    // A paired phone needs no code, so the throttle never stands in its way.
    if (!pairingStore_->pairedDevices.contains(handshake->iOSDeviceID)) {
        const QString address = remoteAddress(clientID);
        // While guessing is throttled the code is not even compared.
        const bool blocked = pairingThrottle_.isBlocked(address);
        const bool accepted = !blocked && handshake->pairingCode &&
                              comparableCode(*handshake->pairingCode) == pairingStore_->code();
        if (!accepted) {
            if (!blocked)
                pairingThrottle_.recordFailure(address);
            auto refusing =
                send(QString(WireType::pairingRejected), rejection(kWrongCodeReason), clientID);
            co_await refusing;
            co_return;
        }
        pairingStore_->pairedDevices.insert(handshake->iOSDeviceID);
        pairingStore_->save();
    }

    // The phone is admitted by the key exchange itself, together with its key.
    auto finishing = finishPairing(clientID);
    co_await finishing;
}

QCoro::Task<void> AgentCore::finishPairing(QUuid clientID) {
    QPointer<AgentCore> self(this);
    auto exchange = performKeyExchange(clientID);
    const bool keyed = co_await exchange;
    if (!self)
        co_return;
    if (!keyed) {
        auto rejecting = rejectEncryptionSetup(clientID);
        co_await rejecting;
        co_return;
    }
    const PairingOfferInfo info = DeviceInfo::pairingOffer();
    WirePairingOffer offer;
    offer.hostname = info.hostname;
    offer.displayName = info.displayName;
    offer.model = info.model;
    offer.architecture = info.architecture;
    offer.osVersion = info.osVersion;
    offer.agentVersion = info.agentVersion;
    auto offering = send(QString(WireType::pairingOffer), offer, clientID);
    co_await offering;
    if (!self)
        co_return;
    auto snapshot = sendSnapshot(clientID);
    co_await snapshot;
}

QCoro::Task<bool> AgentCore::performKeyExchange(QUuid clientID) {
    const auto pub = clientPubByClient().constFind(clientID);
    if (pub == clientPubByClient().cend() || !identityStore_)
        co_return false;
    const QByteArray clientPub = *pub;
    // Derived with the Mac's own code: a phone pairing by device id uses the
    // code it paired with.
    const auto derived = IdentityStore::deriveSessionKey(clientPub, pairingStore_->code());
    if (!derived)
        co_return false;
    const auto signature = identityStore_->sign(
        IdentityStore::keyExchangeTranscript(clientPub, derived->ephemeralPublicKey));
    if (!signature)
        co_return false;

    WireKeyExchange exchange;
    exchange.serverPub = QString::fromLatin1(derived->ephemeralPublicKey.toBase64());
    exchange.serverIdentity = identityStore_->publicKeyBase64();
    exchange.sig = QString::fromLatin1(signature->toBase64());

    QPointer<AgentCore> self(this);
    // Sent before the new key is stored: plain to a phone without a key,
    // sealed with the previous key to one that re-pairs.
    auto sending = send(QString(WireType::keyExchange), exchange, clientID);
    co_await sending;
    if (!self || !clientReachable(clientID))
        co_return false;

    // Key and admission in one step: nothing can reach the phone in plain, and
    // nothing it sends in plain is acted on, between the two.
    SessionKey key{};
    std::copy_n(derived->sessionKey.constData(), key.size(), reinterpret_cast<char*>(key.data()));
    sessionKeys.edit([&](auto& keys) { keys.insert(clientID, key); });
    authenticatedClients.edit([&](auto& clients) { clients.insert(clientID); });
    co_return true;
}

QCoro::Task<void> AgentCore::rejectEncryptionSetup(QUuid clientID) {
    authenticatedClients.edit([&](auto& clients) { clients.remove(clientID); });
    sessionKeys.edit([&](auto& keys) { keys.remove(clientID); });
    auto sending =
        send(QString(WireType::pairingRejected), rejection(kKeyExchangeFailedReason), clientID);
    co_await sending;
}

void AgentCore::dropPendingRequest(const QUuid& requestID) {
    pendingPairings.edit([&](auto& pending) {
        pending.removeIf([&](const PendingPairing& p) { return p.id == requestID; });
    });
}

void AgentCore::approvePairing(const PendingPairing& request) {
    pairingStore_->pairedDevices.insert(request.deviceID);
    pairingStore_->save();
    dropPendingRequest(request.id);
    QPointer<AgentCore> self(this);
    const QUuid clientID = request.clientID;
    post([self, clientID] {
        if (self)
            self->finishPairing(clientID);
    });
}

void AgentCore::denyPairing(const PendingPairing& request) {
    dropPendingRequest(request.id);
    QPointer<AgentCore> self(this);
    const QUuid clientID = request.clientID;
    post([self, clientID] {
        if (self)
            self->send(QString(WireType::pairingRejected), rejection(kDeclinedReason), clientID);
    });
}

void AgentCore::resetPairing() {
    pairingStore_->pairedDevices.clear();
    pairingStore_->save();
    const QSet<QUuid> formerlyAuthenticated = authenticatedClients();
    authenticatedClients.set({});
    pendingPairings.set({});
    // The keys stay, so each notice goes out sealed with the phone's old key.
    QPointer<AgentCore> self(this);
    post([self, formerlyAuthenticated] {
        if (!self)
            return;
        for (const QUuid& clientID : formerlyAuthenticated) {
            const auto envelope =
                encodeEnvelope(QString(WireType::pairingRejected), rejection(kResetReason));
            if (envelope)
                self->sendEnvelope(*envelope, clientID);
        }
    });
}

} // namespace vantle
