#pragma once

#include "platform/clock.h"

#include <QHash>
#include <QList>
#include <QString>

namespace vantle {

// Slows down guessing of the pairing code without changing what the phone
// hears. Once `kPerAddressLimit` wrong or missing codes came from one address
// within `kWindow` (or `kOverallLimit` from all addresses together), further
// handshakes that need the code are refused without comparing, until
// `kWindow` passes without a failure. Refusals while blocked are not failures,
// so the block always ends a window after the last real guess. Time comes
// from the program's Clock. Main thread only.
class PairingThrottle {
public:
    static constexpr int kPerAddressLimit = 5;
    static constexpr int kOverallLimit = 20;
    static constexpr Duration kWindow{60'000};

    bool isBlocked(const QString& address) const;
    void recordFailure(const QString& address);

    int trackedAddresses() const { return static_cast<int>(perAddress_.size()); }

private:
    // The times of the latest failures, oldest first, at most `limit` of them.
    struct Failures {
        QList<MonotonicTime> times;
        void add(MonotonicTime at, int limit);
        bool blocks(MonotonicTime now, int limit) const;
    };

    QHash<QString, Failures> perAddress_;
    Failures overall_;
};

} // namespace vantle
