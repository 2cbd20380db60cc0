#pragma once

#include <QDateTime>

namespace vantle {

// A point in time as the protocol carries dates: seconds since 1970 with
// fraction. Held as a double so that sub-second precision and the exact value
// read from the phone survive a round trip. Plain time fields of the records
// are bare doubles of the same meaning.
struct WireDate {
    double secondsSince1970 = 0;

    static WireDate fromDateTime(const QDateTime& time) {
        return {double(time.toMSecsSinceEpoch()) / 1000.0};
    }
    QDateTime toDateTime() const {
        return QDateTime::fromMSecsSinceEpoch(qint64(secondsSince1970 * 1000.0), Qt::UTC);
    }

    bool operator==(const WireDate&) const = default;
};

} // namespace vantle
