#include "link/local_admission.h"

#include <algorithm>
#include <tuple>

namespace vantle {

QString LocalAdmission::addressKey(const QHostAddress& address, const QList<Network>& onLink) {
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4).toString();
    // Every host of the phone's own network shares its /64: there a stranger
    // is one host, counted by its own address.
    QHostAddress unscoped(address);
    unscoped.setScopeId(QString());
    const bool neighbour =
        address.isLinkLocal() || std::any_of(onLink.cbegin(), onLink.cend(), [&](const Network& n) {
            return unscoped.isInSubnet(n.first, n.second);
        });
    if (neighbour)
        return unscoped.toString();
    // One IPv6 network hands its hosts any address of its /64 at no cost.
    Q_IPV6ADDR bytes = address.toIPv6Address();
    std::fill(std::begin(bytes.c) + 8, std::end(bytes.c), quint8(0));
    return QHostAddress(bytes).toString() + QStringLiteral("/64");
}

bool LocalAdmission::takeAccept(const QString& address) {
    const MonotonicTime now = Clock::current().monotonicNow();
    auto budget = budgets_.find(address);
    if (budget == budgets_.end())
        budget = budgets_.insert(address, {double(kAcceptBurst), now});
    const double seconds = std::chrono::duration<double>(now - budget->at).count();
    budget->left = std::min<double>(kAcceptBurst, budget->left + seconds * kAcceptsPerSecond);
    budget->at = now;
    if (budget->left < 1)
        return false;
    budget->left -= 1;
    return true;
}

void LocalAdmission::giveAcceptBack(const QString& address) {
    if (auto budget = budgets_.find(address); budget != budgets_.end())
        budget->left = std::min<double>(kAcceptBurst, budget->left + 1);
}

void LocalAdmission::forgetFullBudgets() {
    const MonotonicTime now = Clock::current().monotonicNow();
    budgets_.removeIf([&](const auto& entry) {
        const double seconds = std::chrono::duration<double>(now - entry.value().at).count();
        return entry.value().left + seconds * kAcceptsPerSecond >= kAcceptBurst;
    });
}

LocalAdmission::Verdict LocalAdmission::admitStranger(const QList<Stranger>& strangers,
                                                      const QString& address, MonotonicTime now) {
    QHash<QString, int> perAddress;
    for (const Stranger& stranger : strangers)
        ++perAddress[stranger.address];
    if (perAddress.value(address) >= kMaxStrangersPerAddress)
        return {};
    if (strangers.size() < kMaxStrangers)
        return {.admits = true, .makesRoom = QUuid()};
    // Refusing here would let a few addresses keep every phone out, so a
    // stranger makes room. Any newcomer may close one that has sent nothing
    // and is past the shelter: no storm of young connections then pushes out
    // a phone whose handshake is under way, however long that takes. One
    // from an address holding none may close any stranger, so that a storm
    // that speaks cannot hold every place: one that sent nothing first, then
    // one that spoke, then one admitted by its device id; within each, one
    // past the shelter first, then of the address holding the most, the
    // oldest: under churn the youngest is the phone that has just come.
    const MonotonicTime sheltered = now - kStrangerShelter;
    const bool fromNewAddress = perAddress.value(address) == 0;
    QUuid victim;
    std::tuple<int, bool, int, quint64> best;
    for (const Stranger& stranger : strangers) {
        const bool young = stranger.acceptedAt > sheltered;
        if (!fromNewAddress && (young || stranger.shown > 0))
            continue;
        const std::tuple<int, bool, int, quint64> rank{
            stranger.shown, young, -perAddress.value(stranger.address), stranger.order};
        if (victim.isNull() || rank < best) {
            victim = stranger.id;
            best = rank;
        }
    }
    if (victim.isNull())
        return {};
    return {.admits = true, .makesRoom = victim};
}

} // namespace vantle
