#pragma once

#include "runtime/clock.h"

#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QString>
#include <QUuid>

#include <chrono>

namespace vantle {

// Who the local server lets in before a phone proves its key: accepts per
// address, a burst then a few a second, and strangers (connections not yet
// proven) per address and overall, where a newcomer may close another to
// make room. Counted by address key, so that one host of a far network
// cannot pass for many. Main thread.
class LocalAdmission {
public:
    static constexpr int kMaxStrangersPerAddress = 8;
    // Room for a local network's every address holding one, so that a storm
    // of one connection per address leaves a place free for the phone.
    static constexpr int kMaxStrangers = 256;
    // A stranger this young is never closed to make room for a newcomer from
    // an address already holding one: the newcomer is refused instead.
    static constexpr auto kStrangerShelter = std::chrono::seconds(2);
    // Accepts per address: a burst, then a few a second. A connection that
    // proves its key gives its accept back.
    static constexpr int kAcceptBurst = 8;
    static constexpr int kAcceptsPerSecond = 2;

    // An IPv6 network: address and prefix length.
    using Network = QPair<QHostAddress, int>;
    // The key under which strangers are counted: the IPv4 address (also when
    // mapped into IPv6); the IPv6 address of a neighbour (link-local, or in
    // one of `onLink`); else the /64 network of an IPv6 address, which one
    // host elsewhere can fill at no cost.
    static QString addressKey(const QHostAddress& address, const QList<Network>& onLink = {});

    // Whether `address` may have one more accept now; takes it when so.
    bool takeAccept(const QString& address);
    void giveAcceptBack(const QString& address);
    // Forgets the addresses whose budget has refilled.
    void forgetFullBudgets();
    void clear() { budgets_.clear(); }

    // A connection that has not proved a key, as the choice of room sees it.
    struct Stranger {
        QUuid id;
        QString address; // its address key
        // What it has shown of itself: 0 nothing, 1 a message, 2 a device id
        // it was admitted by.
        int shown = 0;
        MonotonicTime acceptedAt;
        quint64 order = 0; // accept order
    };
    struct Verdict {
        bool admits = false;
        // The stranger to close first to make room; null when none must go.
        QUuid makesRoom;
    };
    // Whether one more stranger from `address` stays within the limits, given
    // the strangers there are now; past the overall limit only by closing one.
    static Verdict admitStranger(const QList<Stranger>& strangers, const QString& address,
                                 MonotonicTime now);

private:
    // Accepts left to one address, refilled with time.
    struct AcceptBudget {
        double left = kAcceptBurst;
        MonotonicTime at;
    };
    QHash<QString, AcceptBudget> budgets_;
};

} // namespace vantle
