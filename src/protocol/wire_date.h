#pragma once

namespace vantle {

// A point in time as the protocol carries dates: seconds since 1970 with
// fraction. Held as a double so that sub-second precision and the exact value
// read from the phone survive a round trip. Plain time fields of the records
// are bare doubles of the same meaning.
struct WireDate {
    double secondsSince1970 = 0;

    bool operator==(const WireDate&) const = default;
};

} // namespace vantle
