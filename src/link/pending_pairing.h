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
    // `pairingTag` of that key: what the card, the notification and the
    // console show and what a typed answer names.
    QString tag{};
    QDateTime since{};
    bool operator==(const PendingPairing&) const = default;
};

// Which waiting request an answer means: one by its id (the card, the
// notification), one by its tag (typed), or the only one there is (the
// console's answer without a tag).
struct PairingRequestChoice {
    enum class By { id, tag, onlyOne };
    By by = By::onlyOne;
    QUuid id;
    QString tag;

    static PairingRequestChoice withID(const QUuid& id) { return {By::id, id, {}}; }
    static PairingRequestChoice withTag(const QString& tag) { return {By::tag, {}, tag}; }
    static PairingRequestChoice onlyOne() { return {}; }
};

enum class PairingVerdict { approve, deny };

// What an answer found. `ambiguous`: several requests fit (two keys under one
// tag, or more than one waiting for an answer without a tag); none is chosen.
struct PairingAnswer {
    enum class Outcome { done, unknown, ambiguous };
    Outcome outcome = Outcome::unknown;
    // A copy of the request answered, taken before the list changes.
    std::optional<PendingPairing> request;
};

// The one request of `pending` that `choice` names; a tag is compared in
// lower case with spaces around it ignored.
PairingAnswer choosePendingPairing(const QList<PendingPairing>& pending,
                                   const PairingRequestChoice& choice);

} // namespace vantle
