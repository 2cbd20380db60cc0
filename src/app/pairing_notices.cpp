#include "app/pairing_notices.h"

#include "services/pairing_notifier.h"

namespace vantle {

PairingNotices::PairingNotices(std::shared_ptr<PairingNotifier> notifier)
    : notifier_(std::move(notifier)) {}

void PairingNotices::announce(const PendingPairing& request) {
    announced_.insert(request.id);
    if (notifier_)
        notifier_->announcePairingRequest(request);
}

void PairingNotices::withdrawEnded(const QList<PendingPairing>& pending) {
    QSet<QUuid> current;
    for (const PendingPairing& request : pending)
        current.insert(request.id);
    for (auto it = announced_.begin(); it != announced_.end();) {
        if (current.contains(*it)) {
            ++it;
            continue;
        }
        if (notifier_)
            notifier_->withdrawPairingRequest(*it);
        it = announced_.erase(it);
    }
}

} // namespace vantle
