#include "link/pairing_throttle.h"

#include <algorithm>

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
    const auto it = perAddress_.constFind(address);
    return it != perAddress_.cend() &&
           it->blocks(Clock::current().monotonicNow(), kPerAddressLimit);
}

bool PairingThrottle::isGuessed() const {
    return overall_.blocks(Clock::current().monotonicNow(), kOverallLimit);
}

void PairingThrottle::clear() {
    perAddress_.clear();
    overall_ = {};
    recent_.clear();
}

void PairingThrottle::recordFailure(const QString& address) {
    add(address, Clock::current().monotonicNow(), Clock::current().now());
}

void PairingThrottle::add(const QString& address, MonotonicTime at, const QDateTime& wall) {
    // Addresses quiet for a whole window can no longer block: forget them.
    for (auto it = perAddress_.begin(); it != perAddress_.end();) {
        if (at - it->times.last() >= kWindow)
            it = perAddress_.erase(it);
        else
            ++it;
    }
    perAddress_[address].add(at, kPerAddressLimit);
    overall_.add(at, kOverallLimit);
    recent_.append({{address, wall}, at});
    while (recent_.size() > kOverallLimit)
        recent_.removeFirst();
}

QList<PairingThrottle::Failure> PairingThrottle::recentFailures() const {
    const MonotonicTime now = Clock::current().monotonicNow();
    QList<Failure> failures;
    for (const Recent& recent : recent_)
        if (now - recent.at < kWindow)
            failures.append(recent.failure);
    return failures;
}

QList<PairingThrottle::Failure> PairingThrottle::latest(QList<Failure> failures) {
    const auto earlier = [](const Failure& a, const Failure& b) { return a.at < b.at; };
    // Older ones are left out before sorting: a file full of them must not
    // make the start slow.
    if (failures.size() > kOverallLimit) {
        std::nth_element(failures.begin(), failures.end() - kOverallLimit, failures.end(), earlier);
        failures.remove(0, failures.size() - kOverallLimit);
    }
    std::stable_sort(failures.begin(), failures.end(), earlier);
    return failures;
}

void PairingThrottle::restore(QList<Failure> failures) {
    failures = latest(std::move(failures));
    const MonotonicTime now = Clock::current().monotonicNow();
    const QDateTime wallNow = Clock::current().now();
    for (const Failure& failure : failures) {
        const Duration age{std::max<qint64>(0, failure.at.msecsTo(wallNow))};
        if (!failure.at.isValid() || age >= kWindow)
            continue;
        add(failure.address, now - age, std::min(failure.at, wallNow));
    }
}

} // namespace vantle
