#include "platform/descriptor_limit.h"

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
    const qint64 before = vantle::freeDescriptors();
    const int extra = ::dup(0);
    ASSERT_GE(extra, 0);
    EXPECT_EQ(vantle::freeDescriptors(), before - 1);
    ::close(extra);
    struct rlimit tight = saved;
    tight.rlim_cur = rlim_t(qint64(saved.rlim_cur) - before + 5);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    const qint64 five = vantle::freeDescriptors();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(five, 5);
}
