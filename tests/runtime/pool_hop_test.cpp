#include "runtime/pool_hop.h"

#include "support/coro_test.h"

#include <QStringList>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace vantle;
using vantle::test::runTask;

namespace {

// Each step's work runs on the pool and the coroutine goes on on its own
// thread; a pool of one thread runs the steps in the order they were asked.
QCoro::Task<QStringList> hopInTurn(QThreadPool& pool, int steps) {
    QStringList seen;
    QThread* const home = QThread::currentThread();
    for (int i = 0; i < steps; ++i) {
        auto step = onPool(pool, [i, home] {
            return QThread::currentThread() == home ? QStringLiteral("caller") : QString::number(i);
        });
        seen.append(co_await step);
        if (QThread::currentThread() != home)
            seen.append(QStringLiteral("resumed elsewhere"));
    }
    co_return seen;
}

} // namespace

TEST(PoolHopTest, WorkRunsOnThePoolAndTheCallerResumesAtHome) {
    QThreadPool serial;
    serial.setMaxThreadCount(1);
    QStringList expected;
    for (int i = 0; i < 200; ++i)
        expected.append(QString::number(i));
    const auto seen = runTask(hopInTurn(serial, 200));
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, expected);
}

TEST(PoolHopTest, ManyHopsAtOnceEachGetTheirOwnResult) {
    std::vector<QCoro::Task<QStringList>> running;
    for (int i = 0; i < 16; ++i)
        running.push_back(hopInTurn(*QThreadPool::globalInstance(), 20));
    for (auto& task : running) {
        const auto seen = runTask(std::move(task));
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->size(), 20);
        EXPECT_FALSE(seen->contains(QStringLiteral("caller")));
        EXPECT_FALSE(seen->contains(QStringLiteral("resumed elsewhere")));
    }
}
