#pragma once

#include "link/pairing_throttle.h"
#include "phone/phone_host.h"
#include "phone/phone_route.h"
#include "platform/cancel_token.h"
#include "platform/clock.h"
#include "protocol/wire_phone_requests.h"

#include <QObject>

namespace vantle {

class LocalWebSocketServer;
class Outbox;
class PairingStore;
class RelayConnection;
class PhoneSnapshot;

// Pairing and key exchange: the handshake (code or known device, throttled
// guessing), the signed key exchange that admits the phone with its session
// key, and the user's approve, deny and reset.
class PairingHandler : public QObject, public PhoneHandlers {
public:
    // The refusal texts of pairing, as the phone shows them.
    static const QString kWrongCodeReason;
    static const QString kKeyExchangeFailedReason;
    static const QString kDeclinedReason;
    static const QString kResetReason;

    // The phones' routes, which a reset of pairing closes and moves.
    struct Links {
        LocalWebSocketServer& local;
        RelayConnection& relay;
    };

    PairingHandler(PhoneHost& host, ClientFields clients, PairingStore& store, Outbox& outbox,
                   PhoneSnapshot& snapshot, Links links);
    ~PairingHandler() override;

    // "handshake", taken before authentication.
    QList<PhoneRoute> routes() override;

    QCoro::Task<void> handleHandshake(WireEnvelope envelope, QUuid clientID);
    // `deviceID`: the phone the connection named in its handshake.
    QCoro::Task<bool> performKeyExchange(QUuid clientID, QUuid deviceID);
    QCoro::Task<void> rejectEncryptionSetup(QUuid clientID);
    // A request that is no longer pending (it ended with its connection or
    // timed out) is not approved: its connection may be someone else's now.
    void approvePairing(const PendingPairing& request);
    void denyPairing(const PendingPairing& request);
    // The same, for the one pending request whose tag is `tag` (any case,
    // spaces around ignored); false when no single request has it.
    bool approvePairingByTag(const QString& tag);
    bool denyPairingByTag(const QString& tag);
    // How long a pairing request waits for the user.
    static constexpr Duration kRequestLifetime{5 * 60'000};
    // New requests through the relay: at most one per spacing and a few a
    // minute, so the desktop is not flooded; the rest are refused.
    static constexpr Duration kRequestSpacing{10'000};
    static constexpr int kRequestsPerMinute = 3;
    // Revokes every pairing: no phone stays paired, authenticated or keyed,
    // each one that was authenticated is told, local connections close after
    // that notice, a new code is made and the relay starts again in its room.
    void resetPairing();

    // The phone's code in the form it is compared in: spaces and tabs trimmed
    // from both ends (line breaks kept), upper case.
    static QString comparableCode(const QString& code);

private:
    QCoro::Task<void> finishPairing(QUuid clientID, QUuid deviceID, QString name, bool newlyPaired);
    // A new phone with the right code through the relay waits for the user:
    // whoever runs the relay can work the code out from the room's name.
    // One request per connection: a second one, while the first waits, ends
    // both, since the relay's phones share one connection and the user could
    // not tell who is approved.
    QCoro::Task<void> askUser(QUuid clientID, WireHandshake handshake);
    bool admitNewRequest();
    std::optional<PendingPairing> pendingByTag(const QString& tag) const;
    void dropPendingRequest(const QUuid& requestID);
    void post(std::function<void()> work);

    PhoneHost& host_;
    ClientFields clients_;
    PairingStore& store_;
    Outbox& outbox_;
    PhoneSnapshot& snapshot_;
    Links links_;
    PairingThrottle throttle_;
    CancelToken requestTimers_;
    QList<MonotonicTime> recentRequests_;
};

} // namespace vantle
