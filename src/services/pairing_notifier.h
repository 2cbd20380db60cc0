#pragma once

#include "link/pending_pairing.h"

#include <QList>

#include <functional>

namespace vantle {

// The desktop's notifications: a pairing request can be approved or denied
// from one. A press acts on the request the notification was shown for.
// `MacNotifier` on the Mac; nothing of it is the Mac's own.
class PairingNotifier {
public:
    // What a press on Approve or Deny acts on; each part may be unset once the
    // core is gone.
    struct Agent {
        std::function<QList<PendingPairing>()> pendingPairings;
        std::function<void(const PendingPairing&)> approvePairing;
        std::function<void(const PendingPairing&)> denyPairing;
    };

    virtual ~PairingNotifier() = default;
    // Registers the pairing category and asks to show alerts; on every start.
    virtual void setUp(Agent agent) = 0;
    // Tells the user that a phone waits for approval, with Approve and Deny.
    virtual void announcePairingRequest(const PendingPairing&) {}
    // The request was answered, expired or lost its phone: its notification goes.
    virtual void withdrawPairingRequest(const QUuid& /*requestID*/) {}
    // Two phones asked at once and both were declined: said with no buttons.
    virtual void announceCrossedRequests() {}
};

// Shows nothing.
class NullPairingNotifier final : public PairingNotifier {
public:
    void setUp(Agent) override {}
};

} // namespace vantle
