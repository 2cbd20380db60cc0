#pragma once

// Replies of the pairing flow and the push key.

#include "protocol/wire_record.h"

#include <QString>
#include <optional>

namespace vantle {

// "key_exchange": the Mac's half of the key exchange; keys and signature are
// base64 text.
struct WireKeyExchange {
    QString serverPub;
    std::optional<QString> serverIdentity;
    std::optional<QString> sig;

    static constexpr auto wireFields() {
        using R = WireKeyExchange;
        return std::tuple{wireField("serverPub", &R::serverPub),
                          wireField("serverIdentity", &R::serverIdentity),
                          wireField("sig", &R::sig)};
    }
    bool operator==(const WireKeyExchange&) const = default;
};

// "pairing_offer": the description of the Mac.
struct WirePairingOffer {
    std::optional<QString> hostname;
    std::optional<QString> displayName;
    std::optional<QString> model;
    std::optional<QString> architecture;
    std::optional<QString> osVersion;
    std::optional<QString> agentVersion;

    static constexpr auto wireFields() {
        using R = WirePairingOffer;
        return std::tuple{
            wireField("hostname", &R::hostname),   wireField("displayName", &R::displayName),
            wireField("model", &R::model),         wireField("architecture", &R::architecture),
            wireField("osVersion", &R::osVersion), wireField("agentVersion", &R::agentVersion)};
    }
    bool operator==(const WirePairingOffer&) const = default;
};

// "pairing_rejected"
struct WirePairingRejected {
    QString reason;

    static constexpr auto wireFields() {
        using R = WirePairingRejected;
        return std::tuple{wireField("reason", &R::reason)};
    }
    bool operator==(const WirePairingRejected&) const = default;
};

// "push_key": base64 of the key that seals push prompts.
struct WirePushKey {
    QString key;

    static constexpr auto wireFields() {
        using R = WirePushKey;
        return std::tuple{wireField("key", &R::key)};
    }
    bool operator==(const WirePushKey&) const = default;
};

} // namespace vantle
