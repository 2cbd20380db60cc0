#include "app/core_pairing_control.h"

#include "app/agent_core.h"
#include "app/core_agent_view.h"
#include "link/pairing_store.h"
#include "phone/phone_units.h"
#include "runtime/clock.h"

#include <algorithm>

namespace vantle {

CorePairingControl::CorePairingControl(AgentCore& core, std::function<void()> revokeAll)
    : core_(core), revokeAll_(std::move(revokeAll)) {}

PairingControl::Status CorePairingControl::status() const {
    Status status;
    const PairingStore& store = core_.pairingStore();
    status.code = store.code();
    for (const QUuid& id : store.pairedDevices)
        status.pairedDevices.append({id, store.deviceNames.value(id)});
    std::sort(status.pairedDevices.begin(), status.pairedDevices.end(),
              [](const Device& a, const Device& b) { return a.id.toString() < b.id.toString(); });
    const QDateTime now = Clock::current().now();
    for (const PendingPairing& request : core_.pendingPairings())
        status.pending.append({request.tag, request.name, request.since.secsTo(now),
                               CoreAgentView::shownRequest(request).route()});
    status.turnedAway = core_.phone().pairing.turnedAway();
    return status;
}

PairingAnswer CorePairingControl::answer(const QString& tag, PairingVerdict verdict) {
    return core_.phone().pairing.answer(PairingRequestChoice::withTag(tag), verdict);
}

void CorePairingControl::revoke() {
    if (revokeAll_)
        revokeAll_();
    else
        core_.phone().pairing.resetPairing();
}

} // namespace vantle
