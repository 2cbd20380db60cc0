#include "phone/phone_connections.h"

#include "discovery/session_registry.h"
#include "link/local_websocket_server.h"
#include "phone/outbox.h"
#include "phone/phone_dispatcher.h"
#include "phone/phone_log.h"

#include <QPointer>

namespace vantle {

PhoneConnections::PhoneConnections(PhoneHost& host, ClientFields clients,
                                   LocalWebSocketServer& local, SessionRegistry& registry,
                                   PhoneDispatcher& dispatcher, Outbox& outbox)
    : host_(host), clients_(clients), local_(local), registry_(registry), dispatcher_(dispatcher),
      outbox_(outbox) {}

void PhoneConnections::post(std::function<void()> work) {
    // Dropped with this object: nothing runs for a core that is gone.
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void PhoneConnections::addDevices(qint64 delta) {
    host_.setConnectedDevices(host_.connectedDevicesCount() + delta);
}

void PhoneConnections::onLocalMessage(const QByteArray& bytes, const QUuid& clientID) {
    post([this, bytes, clientID] { dispatcher_.handleMessage(bytes, clientID, true); });
}

void PhoneConnections::onClientConnected(const QUuid&) {
    post([this] {
        addDevices(1);
        // A phone before the first scan would otherwise wait for the scan loop.
        if (!registry_.hasScanned())
            registry_.refresh();
    });
}

void PhoneConnections::onClientDisconnected(const QUuid& clientID) {
    post([this, clientID] {
        addDevices(-1);
        forgetClient(clientID);
    });
}

void PhoneConnections::forgetClient(const QUuid& clientID) {
    host_.phoneGone(clientID);
    clients_.authenticatedClients.edit([&](auto& clients) { clients.remove(clientID); });
    clients_.sessionKeys.edit([&](auto& keys) { keys.remove(clientID); });
    clients_.clientPubByClient.edit([&](auto& pubs) { pubs.remove(clientID); });
    // One held while guessing waits on: its phone is admitted by its device
    // id once approved.
    endPairingRequests(
        host_, clients_.pendingPairings,
        [&](const PendingPairing& p) {
            return p.clientID == clientID && p.asked != PendingPairing::Asked::whileGuessed;
        },
        PairingRequestEnd::phoneLeft);
}

void PhoneConnections::sealNoMoreForRelay() {
    // At once, not with the queued bookkeeping: whatever is sealed for the
    // relay before that runs would reach the relay's next phone, which cannot
    // open it. A request approved meanwhile would key the relay again.
    const QUuid relay = clients_.relayClientID;
    clients_.authenticatedClients.edit([&](auto& clients) { clients.remove(relay); });
    clients_.sessionKeys.edit([&](auto& keys) { keys.remove(relay); });
    clients_.clientPubByClient.edit([&](auto& pubs) { pubs.remove(relay); });
    endPairingRequests(
        host_, clients_.pendingPairings,
        [&](const PendingPairing& p) { return p.clientID == relay; }, PairingRequestEnd::phoneLeft);
    ++relayLeaves_;
    outbox_.relayPhoneGone();
}

void PhoneConnections::onRelayMessage(const QByteArray& bytes) {
    // A leave is acted on at once, what came before it only once it is its
    // turn: a handshake of the phone that left would key the relay for it
    // again, and what is sealed then reaches the next phone, which cannot open
    // it. Every relay phone authenticates again after a leave in any case.
    post([this, bytes, leaves = relayLeaves_] {
        if (leaves != relayLeaves_) {
            qCDebug(lcPhone) << "a relay message read before a phone left was dropped";
            return;
        }
        dispatcher_.handleMessage(bytes, clients_.relayClientID, true);
    });
}

void PhoneConnections::onRelayPeerJoined() {
    qCDebug(lcPhone) << "a phone joined the relay's room";
    // At once: what is sealed from now on may reach the phone that joined.
    outbox_.relayPeerJoined();
    post([this] {
        ++relayPeers_;
        addDevices(1);
    });
}

void PhoneConnections::onRelayPeerLeft() {
    qCDebug(lcPhone) << "a phone left the relay's room";
    // Every phone behind the relay shares one client id: all of them
    // authenticate again.
    sealNoMoreForRelay();
    post([this] {
        // A peer that joined on a socket since lost was already uncounted.
        if (relayPeers_ > 0) {
            --relayPeers_;
            addDevices(-1);
        }
        forgetClient(clients_.relayClientID);
    });
}

void PhoneConnections::onRelayLost() {
    // The peers of a lost socket never say "left": they are gone with it, and
    // whoever is still there joins and authenticates again.
    sealNoMoreForRelay();
    post([this] {
        addDevices(-relayPeers_);
        relayPeers_ = 0;
        forgetClient(clients_.relayClientID);
    });
}

qint64 PhoneConnections::receivingPhones() const {
    qint64 count = 0;
    for (const QUuid& client : clients_.authenticatedClients()) {
        if (client == clients_.relayClientID)
            count += relayPeers_ > 0 ? 1 : 0;
        else if (local_.hasConnection(client))
            ++count;
    }
    return count;
}

} // namespace vantle
