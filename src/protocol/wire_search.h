#pragma once

#include "protocol/wire_record.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <optional>

namespace vantle {

// One transcript message that contains the query.
struct WireSearchMatch {
    QUuid sessionID;
    std::optional<QString> stableKey;
    QString sessionName;
    std::optional<QString> agentKind;
    QString messageID;
    QString role;
    QString snippet;
    double ts = 0; // seconds since 1970

    static constexpr auto wireFields() {
        using R = WireSearchMatch;
        return std::tuple{
            wireField("sessionID", &R::sessionID),     wireField("stableKey", &R::stableKey),
            wireField("sessionName", &R::sessionName), wireField("agentKind", &R::agentKind),
            wireField("messageID", &R::messageID),     wireField("role", &R::role),
            wireField("snippet", &R::snippet),         wireField("ts", &R::ts)};
    }
    bool operator==(const WireSearchMatch&) const = default;
};

// "search_results"
struct WireSearchResults {
    QString query;
    QList<WireSearchMatch> matches;

    static constexpr auto wireFields() {
        using R = WireSearchResults;
        return std::tuple{wireField("query", &R::query), wireField("matches", &R::matches)};
    }
    bool operator==(const WireSearchResults&) const = default;
};

} // namespace vantle
