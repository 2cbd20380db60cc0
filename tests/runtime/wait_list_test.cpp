#include "runtime/wait_list.h"

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using namespace vantle;

namespace {

QCoro::Task<void> parkTwice(WaitList& list, std::vector<int>& log, int tag) {
    co_await list;
    log.push_back(tag);
    co_await list;
    log.push_back(-tag);
}

QCoro::Task<void> parkThen(WaitList& list, std::function<void()> after) {
    co_await list;
    after();
}

} // namespace

TEST(WaitListTest, WakesEveryoneParkedInOrderAndOnlyThem) {
    WaitList list;
    std::vector<int> log;
    auto a = parkTwice(list, log, 1);
    auto b = parkTwice(list, log, 2);
    auto c = parkTwice(list, log, 3);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(list.size(), 3u);

    // Each parks again while the wake runs: that waits for the next wake.
    list.wakeAll();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.size(), 3u);
    list.wakeAll();
    EXPECT_EQ(log, (std::vector<int>{1, 2, 3, -1, -2, -3}));
    EXPECT_TRUE(list.empty());
    list.wakeAll(); // nobody left: nothing happens
    EXPECT_EQ(log.size(), 6u);
}

TEST(WaitListTest, WakesOneAtATimeOldestFirst) {
    WaitList list;
    std::vector<int> log;
    EXPECT_FALSE(list.wakeOne());
    auto a = parkTwice(list, log, 1);
    auto b = parkTwice(list, log, 2);
    EXPECT_TRUE(list.wakeOne());
    EXPECT_EQ(log, (std::vector<int>{1}));
    // The one woken parked again behind the other.
    EXPECT_TRUE(list.wakeOne());
    EXPECT_TRUE(list.wakeOne());
    EXPECT_EQ(log, (std::vector<int>{1, 2, -1}));
    EXPECT_TRUE(list.wakeOne());
    EXPECT_FALSE(list.wakeOne());
    EXPECT_EQ(log, (std::vector<int>{1, 2, -1, -2}));
}

TEST(WaitListTest, AWokenCoroutineMayEndTheListsOwner) {
    // The others parked with it are still resumed; the list is not touched
    // after the owner is gone (the sanitizer build would report it).
    auto owner = std::make_unique<WaitList>();
    WaitList& list = *owner;
    std::vector<int> log;
    auto first = parkThen(list, [&] {
        log.push_back(1);
        owner.reset();
    });
    auto second = parkThen(list, [&] { log.push_back(2); });
    list.wakeAll();
    EXPECT_EQ(log, (std::vector<int>{1, 2}));
    EXPECT_EQ(owner, nullptr);
}
