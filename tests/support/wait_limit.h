#pragma once

#include <chrono>

namespace vantle::test {

// How long a wait for a condition may take before the test fails. A wait that
// is met ends at once, so the limit costs nothing; it is generous because a
// loaded machine can hold a test process back for seconds.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(30);

} // namespace vantle::test
