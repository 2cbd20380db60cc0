#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

// A pairing request awaiting the user's approval.
struct PendingPairing {
    // Why the user is asked: a right code through the relay, whose room
    // anyone who can work the code out may join; or a right code on the
    // local network while wrong codes come from many addresses, where the
    // code alone may have been guessed.
    enum class Asked { throughRelay, whileGuessed };

    QUuid id;
    QUuid clientID; // the connection that asked
    QUuid deviceID; // the phone
    // As the phone announced itself, made printable (`shownPhoneName`); shown
    // only quoted (`quotedPhoneName`), never as the agent's own words.
    QString name;
    // The key of the handshake that asked: the key exchange of an approval
    // uses this one, whatever other handshakes on the same connection (the
    // relay's phones share one) send meanwhile.
    QByteArray clientPub{};
    // `pairingTag` of that key, the device id and the name as announced:
    // what the card, the notification and the console show and what a typed
    // answer names.
    QString tag{};
    QDateTime since{};
    Asked asked = Asked::throughRelay;
    // Where one held while guessing came from: one such request an address.
    // It outlives its connection, which closes as every stranger's does, so
    // that how long a connection stays says nothing of its code.
    QString address{};
    bool operator==(const PendingPairing&) const = default;
};

// Where a request asked from, as every place that shows it says it: "through
// the relay", or the mark of one held while many wrong codes came in.
QString pendingPairingAskedWhere(PendingPairing::Asked asked);

// Why a request stopped waiting.
enum class PairingRequestEnd { approved, denied, phoneLeft, expired, crossed, revoked };

// Which waiting request an answer means: one by its id (the card, the
// notification, the console's answer without a tag, each naming the request
// it showed), or one by its tag (typed).
struct PairingRequestChoice {
    enum class By { id, tag };
    By by = By::id;
    QUuid id;
    QString tag;

    static PairingRequestChoice withID(const QUuid& id) { return {By::id, id, {}}; }
    static PairingRequestChoice withTag(const QString& tag) { return {By::tag, {}, tag}; }
};

enum class PairingVerdict { approve, deny };

// What an answer found. `ambiguous`: several requests fit (two requests of
// one key); none is chosen.
struct PairingAnswer {
    enum class Outcome { done, unknown, ambiguous };
    Outcome outcome = Outcome::unknown;
    // A copy of the request answered, taken before the list changes.
    std::optional<PendingPairing> request;
};

// The one request of `pending` that `choice` names; a tag is compared whole,
// in its shown form (normalizedPairingTag), never by a part of it.
PairingAnswer choosePendingPairing(const QList<PendingPairing>& pending,
                                   const PairingRequestChoice& choice);

} // namespace vantle
