#pragma once

// What the phone-facing units share with the core: the per-phone fields the
// core owns and observes, and the little they ask of the core itself.

#include "link/pending_pairing.h"
#include "runtime/observed.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <optional>
#include <tuple>

namespace vantle {

class IdentityStore;

using SessionKey = std::array<unsigned char, 32>;
inline QByteArray keyBytes(const SessionKey& key) {
    return QByteArray(reinterpret_cast<const char*>(key.data()), int(key.size()));
}

// The phones the core knows: admitted, keyed, with their offered public keys
// and the pairing requests awaiting the user.
struct ClientFields {
    Observed<QSet<QUuid>>& authenticatedClients;
    Observed<QHash<QUuid, SessionKey>>& sessionKeys;
    Observed<QHash<QUuid, QByteArray>>& clientPubByClient;
    Observed<QList<PendingPairing>>& pendingPairings;
    // Every phone behind the relay shares this one client id.
    QUuid relayClientID;
};

// The phone's push and Live Activity tokens and what was last sent with them.
struct PushFields {
    Observed<std::optional<QString>>& pushToken;
    Observed<QString>& pushEnv;
    Observed<QString>& pushTopic;
    Observed<std::optional<QString>>& activityPushToken;
    Observed<QString>& activityTopic;
    Observed<std::optional<std::tuple<qint64, qint64, qint64>>>& lastActivityCounts;
    Observed<std::optional<QString>>& pushToStartToken;
    Observed<bool>& pushToStartSent;
};

// The core as the units see it beyond its parts.
class PhoneHost {
public:
    virtual ~PhoneHost() = default;
    // Connected phones: local connections plus joined relay peers.
    virtual qint64 connectedDevicesCount() const = 0;
    virtual void setConnectedDevices(qint64 count) = 0;
    // Loaded early in start(); null before, or when no key could be made.
    virtual IdentityStore* identityStore() = 0;
    // A phone waits for the user's approval: say so on the desktop.
    virtual void pairingRequested(const PendingPairing&) {}
    // A phone was admitted under its (shown) name: just paired, or paired before.
    virtual void phoneAdmitted(const QUuid&, const QString&, bool) {}
    // A connection ended (every phone behind the relay at once).
    virtual void phoneGone(const QUuid&) {}
    // A second phone asked while one waited: both requests were declined.
    virtual void pairingRequestsCrossed() {}
    // A request stops waiting, told while it is still in the list.
    virtual void pairingRequestEnded(const PendingPairing&, PairingRequestEnd) {}
    // A right code on the local network was turned away: as many requests as
    // are held already wait.
    virtual void pairingRequestTurnedAway() {}
};

// Takes the waiting requests that `ends` picks out of the list, telling the
// host first why each one ended: every way a request goes says so.
inline void endPairingRequests(PhoneHost& host, Observed<QList<PendingPairing>>& pending,
                               const std::function<bool(const PendingPairing&)>& ends,
                               PairingRequestEnd why) {
    bool any = false;
    const QList<PendingPairing> waiting = pending();
    for (const PendingPairing& request : waiting)
        if (ends(request)) {
            host.pairingRequestEnded(request, why);
            any = true;
        }
    if (any)
        pending.edit([&](auto& list) { list.removeIf(ends); });
}

} // namespace vantle
