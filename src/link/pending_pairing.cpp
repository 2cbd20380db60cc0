#include "link/pending_pairing.h"

#include "link/pairing_tag.h"

namespace vantle {

PairingAnswer choosePendingPairing(const QList<PendingPairing>& pending,
                                   const PairingRequestChoice& choice) {
    const QString tag = normalizedPairingTag(choice.tag);
    PairingAnswer answer;
    for (const PendingPairing& request : pending) {
        bool fits = false;
        switch (choice.by) {
        case PairingRequestChoice::By::id: fits = request.id == choice.id; break;
        case PairingRequestChoice::By::tag: fits = isPairingTag(tag) && request.tag == tag; break;
        }
        if (!fits)
            continue;
        // Two that fit cannot be told apart: neither is meant for sure.
        if (answer.request)
            return {PairingAnswer::Outcome::ambiguous, std::nullopt};
        answer = {PairingAnswer::Outcome::done, request};
    }
    return answer;
}

QString pendingPairingAskedWhere(PendingPairing::Asked asked) {
    return asked == PendingPairing::Asked::throughRelay
               ? QStringLiteral("through the relay")
               : QStringLiteral("on the local network, where many wrong codes came lately");
}

} // namespace vantle
