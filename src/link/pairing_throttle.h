#pragma once

#include "runtime/clock.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

namespace vantle {

// Slows down guessing of the pairing code, so that it stays unguessable
// without shutting the owner out. Once `kPerAddressLimit` wrong or missing
// codes came from one address within `kWindow`, that address is blocked: its
// handshakes that need the code are refused without comparing, until `kWindow`
// passes without a failure from it. Refusals while blocked are not failures,
// so the block always ends a window after the address's last real guess.
// Once `kOverallLimit` came from all addresses together within `kWindow`, the
// code is being guessed: no address is refused for it, but a right code no
// longer pairs by itself (the caller holds it for the user), so no more than
// about `kOverallLimit` guesses a window can ever let a phone in. Time comes
// from the program's Clock. Main thread only.
class PairingThrottle {
public:
    static constexpr int kPerAddressLimit = 5;
    static constexpr int kOverallLimit = 20;
    static constexpr Duration kWindow{60'000};

    // One wrong or missing code, at a wall time: the form kept across restarts.
    struct Failure {
        QString address;
        QDateTime at;
        bool operator==(const Failure&) const = default;
    };

    bool isBlocked(const QString& address) const;
    bool isGuessed() const;
    void recordFailure(const QString& address);
    // Forgets every failure: a new code owes nothing to guesses at the old one.
    void clear();

    // The latest failures (at most `kOverallLimit`) that can still block:
    // what a restart must not forget.
    QList<Failure> recentFailures() const;
    // Takes back failures kept before a restart, each as old as its wall time
    // says (one stamped in the future counts as now). Only the latest
    // `kOverallLimit` count, as recentFailures() keeps no more.
    void restore(QList<Failure> failures);
    // The latest `kOverallLimit` of `failures` by wall time, oldest first, in
    // time linear in their number.
    static QList<Failure> latest(QList<Failure> failures);

    int trackedAddresses() const { return static_cast<int>(perAddress_.size()); }

private:
    // The times of the latest failures, oldest first, at most `limit` of them.
    struct Failures {
        QList<MonotonicTime> times;
        void add(MonotonicTime at, int limit);
        bool blocks(MonotonicTime now, int limit) const;
    };

    void add(const QString& address, MonotonicTime at, const QDateTime& wall);

    QHash<QString, Failures> perAddress_;
    Failures overall_;
    struct Recent {
        Failure failure;
        MonotonicTime at;
    };
    QList<Recent> recent_; // the latest, oldest first
};

} // namespace vantle
