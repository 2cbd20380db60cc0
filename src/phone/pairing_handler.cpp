#include "phone/pairing_handler.h"

#include "appinfo/device_info.h"
#include "link/identity_store.h"
#include "link/local_websocket_server.h"
#include "link/pairing_store.h"
#include "link/pairing_tag.h"
#include "link/phone_name.h"
#include "link/relay_connection.h"
#include "phone/outbox.h"
#include "phone/payload.h"
#include "phone/phone_connections.h"
#include "phone/phone_log.h"
#include "phone/phone_snapshot.h"
#include "protocol/base64.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_pairing.h"
#include "protocol/wire_phone_requests.h"

#include <QPointer>

#include <algorithm>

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

const QString PairingHandler::kWrongCodeReason = QStringLiteral(
    "Wrong or missing pairing code \u2014 check the 6-character code in the Vantle menu bar on "
    "your Mac.");
const QString PairingHandler::kKeyExchangeFailedReason = QStringLiteral(
    "Couldn't set up an encrypted session. Update Vantle on your phone and pair again.");
const QString PairingHandler::kDeclinedReason =
    QStringLiteral("The Mac owner declined this device.");
const QString PairingHandler::kResetReason =
    QStringLiteral("This Mac was reset \u2014 pair again to reconnect.");
const QString PairingHandler::kHeldReason = QStringLiteral(
    "Many wrong pairing codes reached this Mac, so a new phone must be approved on it \u2014 if "
    "your code is right, approve the request with your phone's tag there.");
const QString PairingHandler::kTooManyRequestsReason = QStringLiteral(
    "Too many pairing requests \u2014 wait a minute, then try again, or pair on the same "
    "network as your Mac.");

PairingHandler::PairingHandler(PhoneHost& host, ClientFields clients, PairingStore& store,
                               Outbox& outbox, PhoneSnapshot& snapshot, Links links)
    : host_(host), clients_(clients), store_(store), outbox_(outbox), snapshot_(snapshot),
      links_(links) {
    throttle_.restore(store_.failedGuesses);
}

PairingHandler::~PairingHandler() {
    requestTimers_.cancel();
    // What waited for its write goes now: a restart must not forget it.
    if (failuresUnsaved_)
        store_.save();
}

void PairingHandler::keepFailures() {
    store_.failedGuesses = throttle_.recentFailures();
    if (failuresUnsaved_)
        return;
    // At most one write a spacing, however fast guesses come: each is a
    // synced write on the main thread.
    const MonotonicTime now = Clock::current().monotonicNow();
    if (!lastFailureSave_ || now - *lastFailureSave_ >= kFailureSaveSpacing) {
        lastFailureSave_ = now;
        store_.save();
        return;
    }
    failuresUnsaved_ = true;
    [](QPointer<PairingHandler> self, Duration wait,
       CancelToken token) -> QCoro::Task<void> {
        auto waiting = Clock::current().sleep(wait, token);
        const bool elapsed = co_await waiting;
        if (!elapsed || !self)
            co_return;
        self->failuresUnsaved_ = false;
        self->lastFailureSave_ = Clock::current().monotonicNow();
        self->store_.save();
    }(QPointer<PairingHandler>(this),
                          std::chrono::ceil<Duration>(kFailureSaveSpacing -
                                                      (now - *lastFailureSave_)),
                          requestTimers_);
}

QList<PhoneRoute> PairingHandler::routes() {
    return {{QString(WireType::handshake),
             [this](WireEnvelope e, QUuid id) { return handleHandshake(std::move(e), id); }, true}};
}

void PairingHandler::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

QString PairingHandler::comparableCode(const QString& code) {
    qsizetype start = 0, end = code.size();
    while (start < end && isTrimmedSpace(code[start]))
        ++start;
    while (end > start && isTrimmedSpace(code[end - 1]))
        --end;
    return code.mid(start, end - start).toUpper();
}

QCoro::Task<void> PairingHandler::handleHandshake(WireEnvelope envelope, QUuid clientID) {
    const auto handshake = decodePayload<WireHandshake>(envelope);
    if (!handshake)
        co_return;

    // Kept with this handshake alone until it is accepted: a refused one must
    // change no key another handshake's exchange would use.
    std::optional<QByteArray> offered;
    if (handshake->clientPub) {
        offered = base64::decode(handshake->clientPub->toUtf8());
        if (!offered)
            qCDebug(lcPhone) << "ignored a handshake's public key that is no base64";
    }
    const QString name = shownPhoneName(handshake->iOSName);

    // A paired phone needs no code, so the throttle never stands in its way.
    const bool byCode = !store_.pairedDevices.contains(handshake->iOSDeviceID);
    if (byCode) {
        const bool rightCode =
            handshake->pairingCode && comparableCode(*handshake->pairingCode) == store_.code();
        // Through the relay the code never pairs by itself, and its room takes
        // the code to join: wrong codes there let no one in, and counting them
        // would only let a room member shut the owner out.
        if (clientID == clients_.relayClientID) {
            if (!rightCode) {
                outbox_.send(QString(WireType::pairingRejected), rejection(kWrongCodeReason),
                             clientID);
                co_return;
            }
            askUser(clientID, *handshake, offered.value_or(QByteArray()));
            co_return;
        }
        const QString address = outbox_.remoteAddress(clientID);
        // An address that keeps guessing is not even compared.
        if (throttle_.isBlocked(address)) {
            qCDebug(lcPhone) << "pairing from" << address << "is throttled; code not compared";
            outbox_.send(QString(WireType::pairingRejected), rejection(kWrongCodeReason), clientID);
            co_return;
        }
        // While many addresses guess, a right code waits for the user, and
        // every phone hears the same, when it would have: a guesser cannot
        // learn it hit. A right code then counts against its address too, so
        // that a block cannot tell either.
        const bool guessed = throttle_.isGuessed();
        if (!rightCode || guessed) {
            throttle_.recordFailure(address);
            keepFailures();
        }
        if (guessed) {
            outbox_.send(QString(WireType::pairingRejected), rejection(kHeldReason), clientID);
            links_.local.flush(clientID);
            if (rightCode)
                holdForUser(clientID, address, *handshake, offered.value_or(QByteArray()));
            co_return;
        }
        if (!rightCode) {
            outbox_.send(QString(WireType::pairingRejected), rejection(kWrongCodeReason), clientID);
            co_return;
        }
        store_.pair(handshake->iOSDeviceID, name);
        store_.save();
    }

    // Accepted: its key is this connection's now. Without one, a local
    // connection keeps the key its last accepted handshake gave; the relay's
    // phones share their connection, so there the earlier key may be another
    // phone's and none is used.
    QByteArray key;
    if (offered) {
        key = *offered;
        clients_.clientPubByClient.edit([&](auto& pubs) { pubs.insert(clientID, key); });
    } else if (clientID != clients_.relayClientID) {
        key = clients_.clientPubByClient().value(clientID);
    }

    // The phone is admitted by the key exchange itself, together with its key.
    QPointer<PairingHandler> self(this);
    auto finishing = finishPairing(clientID, handshake->iOSDeviceID, name, byCode, key);
    co_await finishing;
    if (!self)
        co_return;
    // The code is the secret its key is made of: the server need not wait for
    // a sealed message to tell this phone from a replayed device id.
    if (byCode && clients_.authenticatedClients().contains(clientID))
        links_.local.markKeyShown(clientID);
}

QCoro::Task<void> PairingHandler::finishPairing(QUuid clientID, QUuid deviceID, QString name,
                                                bool newlyPaired, QByteArray clientPub) {
    QPointer<PairingHandler> self(this);
    auto exchange = performKeyExchange(clientID, deviceID, std::move(clientPub));
    const bool keyed = co_await exchange;
    if (!self)
        co_return;
    if (!keyed) {
        rejectEncryptionSetup(clientID);
        co_return;
    }
    host_.phoneAdmitted(clientID, name, newlyPaired);
    const PairingOfferInfo info = DeviceInfo::pairingOffer();
    WirePairingOffer offer;
    offer.hostname = info.hostname;
    offer.displayName = info.displayName;
    offer.model = info.model;
    offer.architecture = info.architecture;
    offer.osVersion = info.osVersion;
    offer.agentVersion = info.agentVersion;
    outbox_.send(QString(WireType::pairingOffer), offer, clientID);
    auto snapshot = snapshot_.sendSnapshot(clientID);
    co_await snapshot;
}

QCoro::Task<bool> PairingHandler::performKeyExchange(QUuid clientID, QUuid deviceID,
                                                     QByteArray clientPub) {
    IdentityStore* identity = host_.identityStore();
    if (clientPub.isEmpty() || !identity)
        co_return false;
    // Derived with the Mac's own code: a phone pairing by device id uses the
    // code it paired with.
    const auto derived = IdentityStore::deriveSessionKey(clientPub, store_.code());
    if (!derived)
        co_return false;
    const auto signature = identity->sign(
        IdentityStore::keyExchangeTranscript(clientPub, derived->ephemeralPublicKey));
    if (!signature)
        co_return false;

    WireKeyExchange exchange;
    exchange.serverPub = QString::fromLatin1(derived->ephemeralPublicKey.toBase64());
    exchange.serverIdentity = identity->publicKeyBase64();
    exchange.sig = QString::fromLatin1(signature->toBase64());

    // Sent before the new key is stored: plain to a phone without a key,
    // sealed with the previous key to one that re-pairs.
    outbox_.send(QString(WireType::keyExchange), exchange, clientID);
    if (!outbox_.clientReachable(clientID))
        co_return false;

    // Key and admission in one step: nothing can reach the phone in plain, and
    // nothing it sends in plain is acted on, between the two.
    SessionKey key{};
    std::copy_n(derived->sessionKey.constData(), key.size(), reinterpret_cast<char*>(key.data()));
    clients_.sessionKeys.edit([&](auto& keys) { keys.insert(clientID, key); });
    clients_.authenticatedClients.edit([&](auto& clients) { clients.insert(clientID); });
    // A local phone is admitted by the server; it stays counted with the
    // strangers there until it shows its key.
    links_.local.markAuthenticated(clientID, deviceID.toString(QUuid::WithoutBraces));
    co_return true;
}

void PairingHandler::rejectEncryptionSetup(const QUuid& clientID) {
    clients_.authenticatedClients.edit([&](auto& clients) { clients.remove(clientID); });
    clients_.sessionKeys.edit([&](auto& keys) { keys.remove(clientID); });
    outbox_.send(QString(WireType::pairingRejected), rejection(kKeyExchangeFailedReason), clientID);
}

void PairingHandler::endRequest(const QUuid& requestID, PairingRequestEnd why) {
    endPairingRequests(
        host_, clients_.pendingPairings, [&](const PendingPairing& p) { return p.id == requestID; },
        why);
}

bool PairingHandler::admitNewRequest() {
    const MonotonicTime now = Clock::current().monotonicNow();
    recentRequests_.removeIf([&](MonotonicTime t) { return now - t >= std::chrono::minutes(1); });
    if (!recentRequests_.isEmpty() && now - recentRequests_.last() < kRequestSpacing)
        return false;
    if (recentRequests_.size() >= kRequestsPerMinute)
        return false;
    recentRequests_.append(now);
    return true;
}

bool PairingHandler::tagWaits(const QString& tag) const {
    const QList<PendingPairing> pending = clients_.pendingPairings();
    return std::any_of(pending.cbegin(), pending.cend(),
                       [&](const PendingPairing& p) { return p.tag == tag; });
}

void PairingHandler::askUser(const QUuid& clientID, const WireHandshake& handshake,
                             const QByteArray& clientPub) {
    QList<PendingPairing> waiting;
    for (const PendingPairing& p : clients_.pendingPairings())
        if (p.clientID == clientID)
            waiting.append(p);
    const QString tag = pairingTag(clientPub, handshake.iOSDeviceID, handshake.iOSName);
    // The same phone asking again, with its key, id and name: still its one
    // request.
    if (waiting.size() == 1 && !clientPub.isEmpty() && waiting.first().tag == tag)
        return;
    // One tag names one request: the same asking on another route waits
    // under the request it made there.
    if (tagWaits(tag)) {
        qCDebug(lcPhone) << "a pairing request through the relay has the tag of one waiting;"
                            " not asked twice";
        return;
    }

    // Before anything else: what the limit refuses leaves the waiting request
    // as it is.
    if (!admitNewRequest()) {
        qCDebug(lcPhone) << "a pairing request through the relay came too soon; refused";
        outbox_.send(QString(WireType::pairingRejected), rejection(kTooManyRequestsReason),
                     clientID);
        return;
    }
    if (!waiting.isEmpty()) {
        for (const PendingPairing& p : waiting)
            endRequest(p.id, PairingRequestEnd::crossed);
        qCDebug(lcPhone) << "a second phone asked to pair through the relay while one waited;"
                            " both declined";
        host_.pairingRequestsCrossed();
        outbox_.send(QString(WireType::pairingRejected), rejection(kDeclinedReason), clientID);
        return;
    }

    qCDebug(lcPhone) << "a new phone asks to pair through the relay; waiting for approval";
    addRequest(clientID, handshake, clientPub, PendingPairing::Asked::throughRelay, {});
}

namespace {

qsizetype heldWhileGuessed(const QList<PendingPairing>& pending) {
    return std::count_if(pending.cbegin(), pending.cend(), [](const PendingPairing& p) {
        return p.asked == PendingPairing::Asked::whileGuessed;
    });
}

} // namespace

int PairingHandler::turnedAway() const {
    return heldWhileGuessed(clients_.pendingPairings()) >= kMaxHeldRequests ? turnedAway_ : 0;
}

void PairingHandler::holdForUser(const QUuid& clientID, const QString& address,
                                 const WireHandshake& handshake, const QByteArray& clientPub) {
    const QList<PendingPairing> pending = clients_.pendingPairings();
    // One per address: a phone asking again waits under its first request.
    if (std::any_of(pending.cbegin(), pending.cend(), [&](const PendingPairing& p) {
            return p.asked == PendingPairing::Asked::whileGuessed && p.address == address;
        })) {
        qCDebug(lcPhone) << "a right code while guessing; its address already waits";
        return;
    }
    // The same request from another address: the user is asked once.
    if (tagWaits(pairingTag(clientPub, handshake.iOSDeviceID, handshake.iOSName))) {
        qCDebug(lcPhone) << "a right code while guessing; a request with its tag already waits";
        return;
    }
    // Only a right code gets here: someone who has it cannot fill the desktop.
    // The user is told, as the owner's own phone may be among those turned away.
    if (heldWhileGuessed(pending) >= kMaxHeldRequests) {
        qCDebug(lcPhone) << "a right code while guessing; too many already wait";
        ++turnedAway_;
        host_.pairingRequestTurnedAway();
        return;
    }
    turnedAway_ = 0;
    qCDebug(lcPhone) << "a right code while many addresses guess; waiting for approval";
    addRequest(clientID, handshake, clientPub, PendingPairing::Asked::whileGuessed, address);
}

void PairingHandler::addRequest(const QUuid& clientID, const WireHandshake& handshake,
                                const QByteArray& clientPub, PendingPairing::Asked asked,
                                const QString& address) {
    PendingPairing request;
    request.id = QUuid::createUuid();
    request.clientID = clientID;
    request.deviceID = handshake.iOSDeviceID;
    request.name = shownPhoneName(handshake.iOSName);
    request.clientPub = clientPub;
    // Everything the approval grants: the key, the device id and the name.
    request.tag = pairingTag(clientPub, handshake.iOSDeviceID, handshake.iOSName);
    request.since = Clock::current().now();
    request.asked = asked;
    request.address = address;
    clients_.pendingPairings.edit([&](auto& pending) { pending.append(request); });
    host_.pairingRequested(request);
    [](QPointer<PairingHandler> self, QUuid id, CancelToken token) -> QCoro::Task<void> {
        auto waiting = Clock::current().sleep(kRequestLifetime, token);
        const bool expired = co_await waiting;
        if (expired && self)
            self->endRequest(id, PairingRequestEnd::expired);
    }(QPointer<PairingHandler>(this), request.id, requestTimers_);
}

PairingAnswer PairingHandler::answer(const PairingRequestChoice& choice, PairingVerdict verdict) {
    const PairingAnswer found = choosePendingPairing(clients_.pendingPairings(), choice);
    if (!found.request) {
        qCDebug(lcPhone) << "a pairing answer named no single waiting request";
        return found;
    }
    // A copy: the list changes below.
    const PendingPairing request = *found.request;
    endRequest(request.id, verdict == PairingVerdict::approve ? PairingRequestEnd::approved
                                                              : PairingRequestEnd::denied);
    const QUuid clientID = request.clientID;
    // The request went with any leave before this, so the phone that asked
    // is the one there now.
    const quint64 leaves = links_.connections.relayLeaves();
    switch (verdict) {
    case PairingVerdict::approve: {
        store_.pair(request.deviceID, request.name);
        store_.save();
        // One held while guessing may have lost its connection: its phone
        // comes back paired by its device id.
        if (!request.clientPub.isEmpty() && outbox_.clientReachable(clientID))
            clients_.clientPubByClient.edit(
                [&](auto& pubs) { pubs.insert(clientID, request.clientPub); });
        post([this, request, leaves] {
            if (!stillThere(request.clientID, leaves)) {
                qCDebug(lcPhone) << "an approved phone left before its key exchange;"
                                    " no phone keyed";
                return;
            }
            finishPairing(request.clientID, request.deviceID, request.name, true,
                          request.clientPub);
        });
        break;
    }
    case PairingVerdict::deny:
        // One held while guessing heard its answer when it asked: a word now
        // would tell a guesser that it hit.
        if (request.asked == PendingPairing::Asked::whileGuessed)
            break;
        post([this, clientID, leaves] {
            if (!stillThere(clientID, leaves)) {
                qCDebug(lcPhone) << "a declined phone left the relay before it was told;"
                                    " no phone told";
                return;
            }
            outbox_.send(QString(WireType::pairingRejected), rejection(kDeclinedReason), clientID);
        });
        break;
    }
    return found;
}

bool PairingHandler::stillThere(const QUuid& clientID, quint64 relayLeaves) const {
    // A local connection's id is its own; the relay's is shared by its phones.
    if (clientID == clients_.relayClientID)
        return links_.connections.relayLeaves() == relayLeaves;
    return outbox_.clientReachable(clientID);
}

void PairingHandler::resetPairing() {
    // A new code at once: a phone that knew the old one cannot pair with it.
    store_.revokeAll();
    const QSet<QUuid> formerlyAuthenticated = clients_.authenticatedClients();
    clients_.authenticatedClients.set({});
    endPairingRequests(
        host_, clients_.pendingPairings, [](const PendingPairing&) { return true; },
        PairingRequestEnd::revoked);
    // The user means to pair again at once: a new room, a new count, and a
    // new code no one has guessed at yet.
    recentRequests_.clear();
    throttle_.clear();
    post([this, formerlyAuthenticated] {
        // The keys stay until each notice is sealed with the phone's old key.
        for (const QUuid& clientID : formerlyAuthenticated) {
            const auto envelope =
                outbox_.encodeEnvelope(QString(WireType::pairingRejected), rejection(kResetReason));
            if (envelope)
                outbox_.sendEnvelope(*envelope, clientID, true);
        }
        clients_.sessionKeys.set({});
        clients_.clientPubByClient.set({});
        // Both routes let the notices go out before they close.
        links_.local.dropAllConnections();
        links_.relay.moveToRoom(RelayConnection::room(store_.code()));
    });
}

} // namespace vantle
