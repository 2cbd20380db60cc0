#pragma once

#include "phone/phone_host.h"

#include <QHash>
#include <QUuid>

#include <limits>
#include <set>
#include <utility>

namespace vantle {

// Remembers which sealed envelopes each phone's session key has opened, so
// that none is acted on twice: a relay or a host on the path that sends a
// captured box again gets it dropped. Per key it keeps the ids of the latest
// `kWindow` envelopes; one that falls out raises a floor, and an envelope
// stamped at or below the floor is refused. Only the phone's own stamps are
// compared with one another, so a phone clock that is minutes off does not
// matter. A new key starts afresh.
class ReplayGuard {
public:
    static constexpr int kWindow = 512;

    // True the first time; false for an id already opened under this key, or
    // for an envelope no newer than the ones the window forgot.
    bool admit(const QUuid& clientID, const SessionKey& key, const QUuid& id, double ts);
    // Forgets the phones whose key is gone or changed.
    void keepOnly(const QHash<QUuid, SessionKey>& keys);

    int trackedKeys() const { return static_cast<int>(windows_.size()); }

private:
    struct Window {
        SessionKey key{};
        QHash<QUuid, double> ids;
        // Oldest stamp first: the one that leaves when the window is full.
        std::set<std::pair<double, QUuid>> byTime;
        double floor = -std::numeric_limits<double>::infinity();
    };
    QHash<QUuid, Window> windows_;
};

} // namespace vantle
