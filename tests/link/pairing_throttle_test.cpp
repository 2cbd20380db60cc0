#include "link/pairing_throttle.h"

#include <gtest/gtest.h>

using namespace vantle;
using namespace std::chrono_literals;

namespace {

class PairingThrottleTest : public ::testing::Test {
protected:
    void fail(const QString& address, int times, Duration apart = 1s) {
        for (int i = 0; i < times; ++i) {
            if (i > 0)
                clock.advance(apart);
            throttle.recordFailure(address);
        }
    }

    ManualClock clock;
    ScopedClock useClock{clock};
    PairingThrottle throttle;
};

} // namespace

TEST_F(PairingThrottleTest, FiveFailuresWithinAMinuteHoldOneAddressForAMinute) {
    fail("address-a", 4);
    EXPECT_FALSE(throttle.isBlocked("address-a"));
    fail("address-a", 1);
    EXPECT_TRUE(throttle.isBlocked("address-a"));
    EXPECT_FALSE(throttle.isBlocked("address-b")) << "other addresses are not held";
    clock.advance(59'999ms);
    EXPECT_TRUE(throttle.isBlocked("address-a"));
    clock.advance(1ms);
    EXPECT_FALSE(throttle.isBlocked("address-a"));
    // A fresh failure after the pause starts over rather than blocking at once.
    fail("address-a", 1);
    EXPECT_FALSE(throttle.isBlocked("address-a"));
}

TEST_F(PairingThrottleTest, FailuresSpreadOverMoreThanAMinuteDoNotBlock) {
    fail("relay", 5, 16s); // 64 s from first to fifth
    EXPECT_FALSE(throttle.isBlocked("relay"));
    fail("relay", 1, 1s); // the last five now fall within 49 s
    EXPECT_TRUE(throttle.isBlocked("relay"));
}

TEST_F(PairingThrottleTest, TwentyFailuresOverallHoldEveryAddress) {
    for (int i = 0; i < 19; ++i)
        fail(QStringLiteral("overall-%1").arg(i), 1);
    EXPECT_FALSE(throttle.isBlocked("address-z"));
    fail("overall-99", 1);
    EXPECT_TRUE(throttle.isBlocked("address-z"));
    clock.advance(60s);
    EXPECT_FALSE(throttle.isBlocked("address-z"));
}

TEST_F(PairingThrottleTest, QuietAddressesAreForgotten) {
    for (int i = 0; i < 10; ++i)
        fail(QStringLiteral("quiet-%1").arg(i), 1);
    EXPECT_EQ(throttle.trackedAddresses(), 10);
    clock.advance(61s);
    fail("later", 1);
    EXPECT_EQ(throttle.trackedAddresses(), 1);
}
