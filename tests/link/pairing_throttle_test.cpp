#include "link/pairing_throttle.h"

#include "link/pairing_store.h"

#include <gtest/gtest.h>

#include <algorithm>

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
    fail("address-s", 5, 16s); // 64 s from first to fifth
    EXPECT_FALSE(throttle.isBlocked("address-s"));
    fail("address-s", 1, 1s); // the last five now fall within 49 s
    EXPECT_TRUE(throttle.isBlocked("address-s"));
}

// Many addresses guessing block none of them (nor the owner's): they mark
// the code as guessed, for a minute after the last guess, and a revoke's
// clean slate forgets it all.
TEST_F(PairingThrottleTest, TwentyFailuresOverallMarkTheCodeGuessedAndBlockNoOne) {
    for (int i = 0; i < 19; ++i)
        fail(QStringLiteral("overall-%1").arg(i), 1);
    EXPECT_FALSE(throttle.isGuessed());
    fail("overall-99", 1);
    EXPECT_TRUE(throttle.isGuessed());
    EXPECT_FALSE(throttle.isBlocked("address-z"));
    EXPECT_FALSE(throttle.isBlocked("overall-99"));
    clock.advance(59'999ms);
    EXPECT_TRUE(throttle.isGuessed());
    clock.advance(1ms);
    EXPECT_FALSE(throttle.isGuessed());

    // One guess every 3 s: guessed for as long as it goes on.
    for (int i = 0; i < 60; ++i) {
        fail(QStringLiteral("slow-%1").arg(i % 3), 1);
        clock.advance(3s);
        if (i >= PairingThrottle::kOverallLimit - 1) {
            EXPECT_TRUE(throttle.isGuessed()) << i;
        }
    }
    fail("address-a", PairingThrottle::kPerAddressLimit);
    EXPECT_TRUE(throttle.isBlocked("address-a"));
    throttle.clear();
    EXPECT_FALSE(throttle.isGuessed());
    EXPECT_FALSE(throttle.isBlocked("address-a"));
    EXPECT_TRUE(throttle.recentFailures().isEmpty());
}

TEST_F(PairingThrottleTest, QuietAddressesAreForgotten) {
    for (int i = 0; i < 10; ++i)
        fail(QStringLiteral("quiet-%1").arg(i), 1);
    EXPECT_EQ(throttle.trackedAddresses(), 10);
    clock.advance(61s);
    fail("later", 1);
    EXPECT_EQ(throttle.trackedAddresses(), 1);
}

// What a restart keeps: the latest failures by wall time, taken back as old as
// they are; ones older than the window, or the future, count as they should.
TEST_F(PairingThrottleTest, FailuresTakenBackAfterARestartStillBlock) {
    fail("address-a", PairingThrottle::kPerAddressLimit);
    const QList<PairingThrottle::Failure> kept = throttle.recentFailures();
    ASSERT_EQ(kept.size(), PairingThrottle::kPerAddressLimit);
    EXPECT_EQ(kept.last().address, "address-a");

    clock.advance(20s);
    PairingThrottle restarted;
    restarted.restore(kept);
    EXPECT_TRUE(restarted.isBlocked("address-a"));
    EXPECT_FALSE(restarted.isBlocked("address-b"));
    EXPECT_EQ(restarted.recentFailures(), kept);
    clock.advance(PairingThrottle::kWindow - 20s);
    EXPECT_FALSE(restarted.isBlocked("address-a")) << "a minute after the last guess";
    EXPECT_TRUE(restarted.recentFailures().isEmpty());

    PairingThrottle late;
    late.restore(kept);
    EXPECT_FALSE(late.isBlocked("address-a"));

    QList<PairingThrottle::Failure> future;
    for (int i = 0; i < PairingThrottle::kOverallLimit; ++i)
        future.append({QStringLiteral("address-%1").arg(i), clock.now().addDays(1)});
    PairingThrottle skewed;
    skewed.restore(future);
    EXPECT_TRUE(skewed.isGuessed()) << "counted as now";
    EXPECT_EQ(skewed.recentFailures().first().at, clock.now());
}

TEST(PairingStoreFormTest, FailedGuessesAreKeptAndABadOneCostsNothingElse) {
    PairingStore::Stored stored;
    stored.code = "ABC234";
    stored.failedGuesses = {{"relay", QDateTime::fromMSecsSinceEpoch(1'800'000'000'123, Qt::UTC)}};
    const auto back = PairingStore::decode(PairingStore::encode(stored));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->failedGuesses, stored.failedGuesses);

    const auto lenient = PairingStore::decode(
        R"({"code":"ABC234","pairedDevices":[],"failedGuesses":[{"address":1},"x",)"
        R"({"address":"a","at":5}]})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->code, "ABC234");
    ASSERT_EQ(lenient->failedGuesses.size(), 1);
    EXPECT_EQ(lenient->failedGuesses.first().address, "a");
    EXPECT_TRUE(PairingStore::decode(R"({"code":"ABC234","pairedDevices":[]})"));
}

// A file with thousands of guesses is taken back as its latest few, the only
// ones the throttle keeps: the same blocks as the latest alone, whatever their
// order in the file.
TEST_F(PairingThrottleTest, ManyKeptGuessesRestoreAsTheLatestFew) {
    const QDateTime now = clock.now();
    QList<PairingThrottle::Failure> many;
    for (int i = 0; i < 22'000; ++i)
        many.append({QStringLiteral("address-%1").arg(i % 7), now.addMSecs(-59'000 + i % 40'000)});
    // Out of order, with the newest in the middle.
    std::reverse(many.begin(), many.begin() + 11'000);
    const QList<PairingThrottle::Failure> latest = PairingThrottle::latest(many);
    ASSERT_EQ(latest.size(), PairingThrottle::kOverallLimit);
    EXPECT_TRUE(std::is_sorted(latest.cbegin(), latest.cend(),
                               [](const auto& a, const auto& b) { return a.at < b.at; }));
    QList<QDateTime> newest;
    for (const auto& failure : many)
        newest.append(failure.at);
    std::sort(newest.begin(), newest.end());
    for (int i = 0; i < latest.size(); ++i)
        EXPECT_EQ(latest.at(i).at, newest.at(newest.size() - latest.size() + i));

    PairingThrottle fromMany;
    fromMany.restore(many);
    PairingThrottle fromLatest;
    fromLatest.restore(latest);
    EXPECT_EQ(fromMany.recentFailures(), fromLatest.recentFailures());
    EXPECT_LE(fromMany.trackedAddresses(), PairingThrottle::kOverallLimit);
    for (int i = 0; i < 8; ++i) {
        const QString address = QStringLiteral("address-%1").arg(i);
        EXPECT_EQ(fromMany.isBlocked(address), fromLatest.isBlocked(address)) << i;
    }

    // The file form keeps no more either.
    PairingStore::Stored stored;
    stored.code = "ABC234";
    stored.failedGuesses = many;
    const auto back = PairingStore::decode(PairingStore::encode(stored));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->failedGuesses.size(), PairingThrottle::kOverallLimit);
}
