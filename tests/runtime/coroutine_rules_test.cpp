// The compiler fault behind the project's coroutine rules (docs/coroutines.md):
// g++ 12 destroys an aggregate temporary that appears inside a co_await
// expression twice. Naming the awaited object first is correct everywhere.

#include <QCoro/QCoroTask>
#include <gtest/gtest.h>

#include <coroutine>

namespace {

#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
constexpr int kExtraDestructions = 1; // the fault
#else
constexpr int kExtraDestructions = 0;
#endif

struct Counts {
    int made = 0;
    int destroyed = 0;
};

// Touches nothing of its own when destroyed, so a second destruction only counts.
struct Counted {
    explicit Counted(Counts& counts) : counts(&counts) { ++counts.made; }
    Counted(const Counted& other) : counts(other.counts) { ++counts->made; }
    ~Counted() { ++counts->destroyed; }
    Counts* counts;
};

struct ReadyAwaiter {
    Counted counted;
    bool await_ready() const noexcept { return true; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    int await_resume() const noexcept { return 7; }
};

QCoro::Task<int> awaitNamed(Counts& counts) {
    ReadyAwaiter awaiter{Counted(counts)};
    co_return co_await awaiter;
}

QCoro::Task<int> awaitTemporary(Counts& counts) {
    co_return co_await ReadyAwaiter{Counted(counts)};
}

} // namespace

TEST(CoroutineRulesTest, ANamedAwaiterIsDestroyedOnce) {
    Counts counts;
    {
        auto task = awaitNamed(counts);
        EXPECT_TRUE(task.isReady());
    }
    // Every copy made (QCoro keeps a copy of the awaiter) is destroyed once.
    EXPECT_GE(counts.made, 1);
    EXPECT_EQ(counts.destroyed, counts.made);
}

TEST(CoroutineRulesTest, GccTwelveDestroysAnAwaitedTemporaryTwice) {
    Counts counts;
    {
        auto task = awaitTemporary(counts);
        EXPECT_TRUE(task.isReady());
    }
    EXPECT_GE(counts.made, 1);
    EXPECT_EQ(counts.destroyed, counts.made + kExtraDestructions);
}
