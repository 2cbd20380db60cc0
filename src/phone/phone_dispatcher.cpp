#include "phone/phone_dispatcher.h"

#include "link/identity_store.h"
#include "phone/phone_log.h"
#include "protocol/wire_coders.h"
#include "protocol/wire_message_types.h"

namespace vantle {

namespace {
// Enough of an unknown type to recognise it in a debug line.
constexpr qsizetype kLoggedTypeLength = 40;
} // namespace

PhoneDispatcher::PhoneDispatcher(ClientFields clients) : clients_(clients) {}

void PhoneDispatcher::addRoutes(const QList<PhoneRoute>& routes) {
    for (const PhoneRoute& route : routes)
        routes_.insert(route.type, route);
}

QCoro::Task<void> PhoneDispatcher::handleMessage(QByteArray bytes, QUuid clientID, bool outer) {
    auto envelope = wireJSONDecoder.decode<WireEnvelope>(bytes);
    if (!envelope) {
        qCDebug(lcPhone) << "dropped a message that is no envelope," << bytes.size() << "bytes";
        co_return;
    }
    auto handling = handleEnvelope(std::move(*envelope), clientID, outer);
    co_await handling;
}

QCoro::Task<void> PhoneDispatcher::handleEnvelope(WireEnvelope envelope, QUuid clientID,
                                                  bool outer) {
    if (envelope.type == WireType::enc) {
        const auto encrypted = wireJSONDecoder.decode<WireEncrypted>(envelope.payload);
        if (!encrypted) {
            qCDebug(lcPhone) << "dropped an \"enc\" message without a box";
            co_return;
        }
        const auto key = clients_.sessionKeys().constFind(clientID);
        if (key == clients_.sessionKeys().cend()) {
            qCDebug(lcPhone) << "dropped an \"enc\" message from a phone without a session key";
            co_return;
        }
        auto opened = IdentityStore::decrypt(encrypted->ct, keyBytes(*key));
        if (!opened) {
            qCDebug(lcPhone) << "dropped an \"enc\" message whose box did not open";
            co_return;
        }
        auto inner = wireJSONDecoder.decode<WireEnvelope>(*opened);
        if (!inner) {
            qCDebug(lcPhone) << "dropped an \"enc\" message whose box holds no envelope";
            co_return;
        }
        // Our own box sent back (by a relay) opens with the same key; its
        // stamp, from our clock, must not move the phone's window.
        if (WireType::sentOnlyByMac(inner->type)) {
            qCDebug(lcPhone) << "dropped a sealed message of a type only this Mac sends";
            co_return;
        }
        if (replays_.trackedKeys() > clients_.sessionKeys().size())
            replays_.keepOnly(clients_.sessionKeys());
        if (!replays_.admit(clientID, *key, inner->id, inner->ts)) {
            qCDebug(lcPhone) << "dropped a sealed message opened before";
            co_return;
        }
        if (onSealedMessageOpened)
            onSealedMessageOpened(clientID);
        auto handling = handleEnvelope(std::move(*inner), clientID, false);
        co_await handling;
        co_return;
    }

    // Once a phone holds a session key, everything it sends must come sealed.
    if (outer && clients_.sessionKeys().contains(clientID)) {
        qCDebug(lcPhone) << "dropped a plain message from a keyed phone";
        co_return;
    }
    const auto found = routes_.constFind(envelope.type);
    const bool known = found != routes_.cend();
    if (!(known && found->beforeAuthentication) &&
        !clients_.authenticatedClients().contains(clientID)) {
        qCDebug(lcPhone) << "dropped a message from an unauthenticated phone";
        co_return;
    }
    if (!known) {
        qCDebug(lcPhone) << "dropped a message of unknown type"
                         << envelope.type.left(kLoggedTypeLength);
        co_return;
    }
    auto handling = found->handle(std::move(envelope), clientID);
    co_await handling;
}

} // namespace vantle
