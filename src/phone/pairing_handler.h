#pragma once

#include "link/pairing_throttle.h"
#include "phone/phone_host.h"
#include "phone/phone_route.h"
#include "protocol/wire_phone_requests.h"
#include "runtime/cancel_token.h"
#include "runtime/clock.h"

#include <QObject>

namespace vantle {

class LocalWebSocketServer;
class Outbox;
class PairingStore;
class PhoneConnections;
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
    static const QString kTooManyRequestsReason;
    // To every phone asking by code while many addresses guess, right code
    // or wrong.
    static const QString kHeldReason;

    // The phones' routes, which a reset of pairing closes and moves, and
    // the connections that tell which phone is behind the relay.
    struct Links {
        LocalWebSocketServer& local;
        RelayConnection& relay;
        const PhoneConnections& connections;
    };

    PairingHandler(PhoneHost& host, ClientFields clients, PairingStore& store, Outbox& outbox,
                   PhoneSnapshot& snapshot, Links links);
    ~PairingHandler() override;

    // "handshake", taken before authentication.
    QList<PhoneRoute> routes() override;

    QCoro::Task<void> handleHandshake(WireEnvelope envelope, QUuid clientID);
    // `deviceID`: the phone the connection named in its handshake; `clientPub`:
    // the key of the handshake (or approved request) this exchange answers,
    // never one read back from what the connection sent since.
    QCoro::Task<bool> performKeyExchange(QUuid clientID, QUuid deviceID, QByteArray clientPub);
    void rejectEncryptionSetup(const QUuid& clientID);
    // The one step that answers a pending request, whoever asks (the card,
    // the notification, the console, the `pairing` command): the request is
    // copied before the list changes, then approved or denied. A request that
    // is no longer pending (it ended with its connection or timed out) is not
    // answered: its connection may be someone else's now. The answer reaches
    // the phone in a queued step, which a relay phone that left meanwhile
    // does not get: neither the key nor the refusal goes to the next phone.
    PairingAnswer answer(const PairingRequestChoice& choice, PairingVerdict verdict);
    // How long a pairing request waits for the user.
    static constexpr Duration kRequestLifetime{5 * 60'000};
    // New requests through the relay: at most one per spacing and a few a
    // minute, so the desktop is not flooded; the rest are refused.
    static constexpr Duration kRequestSpacing{10'000};
    static constexpr int kRequestsPerMinute = 3;
    // Right codes held for the user while many addresses guess, one per address.
    static constexpr int kMaxHeldRequests = 4;
    // Right codes turned away since the held requests filled up; 0 while
    // there is room for one more.
    int turnedAway() const;
    // Revokes every pairing: no phone stays paired, authenticated or keyed,
    // each one that was authenticated is told, local connections close after
    // that notice, a new code is made with no guesses counted against it and
    // the relay starts again in its room.
    void resetPairing();

    // The phone's code in the form it is compared in: spaces and tabs trimmed
    // from both ends (line breaks kept), upper case.
    static QString comparableCode(const QString& code);

private:
    QCoro::Task<void> finishPairing(QUuid clientID, QUuid deviceID, QString name, bool newlyPaired,
                                    QByteArray clientPub);
    // A new phone with the right code through the relay waits for the user:
    // whoever runs the relay can work the code out from the room's name.
    // One request per connection: a second one the rate limit lets through,
    // while the first waits, ends both, since the relay's phones share one
    // connection and the user could not tell who is approved. One the limit
    // refuses changes nothing.
    void askUser(const QUuid& clientID, const WireHandshake& handshake,
                 const QByteArray& clientPub);
    // A right code on the local network while many addresses guess waits for
    // the user, past the end of its connection.
    void holdForUser(const QUuid& clientID, const QString& address, const WireHandshake& handshake,
                     const QByteArray& clientPub);
    void addRequest(const QUuid& clientID, const WireHandshake& handshake,
                    const QByteArray& clientPub, PendingPairing::Asked asked,
                    const QString& address);
    bool admitNewRequest();
    // Whether a waiting request has `tag`.
    bool tagWaits(const QString& tag) const;
    // Keeps the throttle's failures in the store, written at once or soon.
    void keepFailures();
    void endRequest(const QUuid& requestID, PairingRequestEnd why);
    // Whether the phone behind `clientID` is still the one that was there
    // when the relay's phones had left `relayLeaves` times.
    bool stillThere(const QUuid& clientID, quint64 relayLeaves) const;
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
    static constexpr Duration kFailureSaveSpacing{1'000};
    std::optional<MonotonicTime> lastFailureSave_;
    bool failuresUnsaved_ = false;
    // Counted while full; what is left of it once there is room means nothing.
    int turnedAway_ = 0;
};

} // namespace vantle
