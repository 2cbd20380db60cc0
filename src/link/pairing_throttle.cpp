#include "link/pairing_throttle.h"

namespace vantle {

void PairingThrottle::Failures::add(MonotonicTime at, int limit) {
    times.append(at);
    while (times.size() > limit)
        times.removeFirst();
}

bool PairingThrottle::Failures::blocks(MonotonicTime now, int limit) const {
    if (times.size() < limit)
        return false;
    return times.last() - times.first() <= kWindow && now - times.last() < kWindow;
}

bool PairingThrottle::isBlocked(const QString& address) const {
    const MonotonicTime now = Clock::current().monotonicNow();
    if (overall_.blocks(now, kOverallLimit))
        return true;
    const auto it = perAddress_.constFind(address);
    return it != perAddress_.cend() && it->blocks(now, kPerAddressLimit);
}

void PairingThrottle::recordFailure(const QString& address) {
    const MonotonicTime now = Clock::current().monotonicNow();
    // Addresses quiet for a whole window can no longer block: forget them.
    for (auto it = perAddress_.begin(); it != perAddress_.end();) {
        if (now - it->times.last() >= kWindow)
            it = perAddress_.erase(it);
        else
            ++it;
    }
    perAddress_[address].add(now, kPerAddressLimit);
    overall_.add(now, kOverallLimit);
}

} // namespace vantle
