#pragma once

#include "link/pending_pairing.h"

#include <QList>
#include <QSet>
#include <QUuid>

#include <memory>

namespace vantle {

class PairingNotifier;

// The desktop notifications of pairing requests: which requests were told to
// the notifier, so that each one's notification goes however the request
// ends (answered, expired, its phone gone, a reset).
class PairingNotices {
public:
    explicit PairingNotices(std::shared_ptr<PairingNotifier> notifier);

    void announce(const PendingPairing& request);
    // Takes the notifications of the requests no longer in `pending` away.
    void withdrawEnded(const QList<PendingPairing>& pending);

private:
    std::shared_ptr<PairingNotifier> notifier_;
    QSet<QUuid> announced_;
};

} // namespace vantle
