#include "platform/descriptor_limit.h"
#include "platform/tcp_listener.h"
#include "support/coro_test.h"

#include <QTcpSocket>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

TEST(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOne) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    struct rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_max, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    vantle::raiseDescriptorLimit();
    struct rlimit raised {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(raised.rlim_max, saved.rlim_max);
    if (saved.rlim_max != RLIM_INFINITY)
        EXPECT_EQ(raised.rlim_cur, saved.rlim_max);
    else
        EXPECT_GT(raised.rlim_cur, low.rlim_cur);
}

TEST(DescriptorLimitTest, FreeDescriptorsFollowTheLimitAndWhatIsOpen) {
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const qint64 before = vantle::freeDescriptors().value_or(-1);
    ASSERT_GT(before, 0);
    const int extra = ::dup(0);
    ASSERT_GE(extra, 0);
    EXPECT_EQ(vantle::freeDescriptors(), before - 1);
    ::close(extra);
    struct rlimit tight = saved;
    tight.rlim_cur = rlim_t(qint64(saved.rlim_cur) - before + 5);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const auto five = vantle::freeDescriptors();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(five, 5);
}

// Without /proc the free descriptors cannot be counted: that is no shortage,
// and the listener goes on accepting.
TEST(DescriptorLimitTest, UncountableDescriptorsLeaveTheListenerAccepting) {
    EXPECT_EQ(vantle::freeDescriptors("/nonexistent/fd"), std::nullopt);

    struct Case {
        const char* name;
        std::optional<qint64> free;
        bool accepts;
    };
    const Case cases[] = {
        {"uncountable", std::nullopt, true},
        {"none free", qint64(0), false},
        {"plenty free", qint64(1000), true},
    };
    for (const Case& c : cases) {
        vantle::TcpListener listener;
        listener.countFreeDescriptors = [&] { return c.free; };
        int accepted = 0;
        bool exhausted = false;
        listener.onAccepted = [&](qintptr, const QHostAddress&) { return ++accepted, false; };
        listener.onExhausted = [&] { exhausted = true; };
        ASSERT_EQ(listener.listen(0), std::nullopt) << c.name;
        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, listener.port());
        ASSERT_TRUE(vantle::test::waitUntil([&] { return accepted > 0 || exhausted; })) << c.name;
        EXPECT_EQ(accepted == 1, c.accepts) << c.name;
        EXPECT_EQ(listener.isPaused(), !c.accepts) << c.name;
    }
}
