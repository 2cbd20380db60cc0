#include "platform/instance_lock.h"

#include "support/temp_home.h"

#include <QFile>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace vantle;

class InstanceLockTest : public vantle::test::TempHomeTest {};

TEST_F(InstanceLockTest, ASecondTakerLearnsTheHolderUntilTheHolderGoes) {
    const QString path = InstanceLock::folder() + "/agent.lock";
    EXPECT_EQ(InstanceLock::folder(), qEnvironmentVariable("XDG_RUNTIME_DIR"));
    {
        InstanceLock first;
        ASSERT_EQ(first.acquire(path).outcome, InstanceLock::Outcome::acquired);
        EXPECT_EQ(vantle::test::fileMode(path), 0600);
        // A lock of one open file is refused to another, in this process too.
        InstanceLock second;
        const auto refused = second.acquire(path);
        EXPECT_EQ(refused.outcome, InstanceLock::Outcome::heldByOther);
        EXPECT_EQ(refused.holder, qint64(::getpid()));
        EXPECT_FALSE(second.held());
    }
    InstanceLock after;
    EXPECT_EQ(after.acquire(path).outcome, InstanceLock::Outcome::acquired);
}

TEST_F(InstanceLockTest, WithoutARuntimeFolderTheLockLivesInTheSupportFolder) {
    qputenv("XDG_RUNTIME_DIR", QByteArray());
    const QString folder = InstanceLock::folder();
    EXPECT_TRUE(folder.endsWith("/app.vantle.agent")) << folder.toStdString();
    EXPECT_EQ(vantle::test::fileMode(folder), 0700);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(folder + "/missing/agent.lock").outcome, InstanceLock::Outcome::failed);
}
