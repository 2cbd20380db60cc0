#include "platform/instance_lock.h"

#include "support/temp_home.h"

#include "appinfo/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace vantle;

class InstanceLockTest : public vantle::test::TempHomeTest {};

TEST_F(InstanceLockTest, ASecondTakerLearnsTheHolderUntilTheHolderGoes) {
    const QString path = AppPaths::lockDirectory() + "/agent.lock";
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

// The lock goes with HOME: with the runtime folder unset, or one the user
// cannot write (as after su), a second agent on the same HOME finds it.
TEST_F(InstanceLockTest, TheLockLivesInTheSupportFolderWhateverTheRuntimeFolder) {
    const QString support = AppPaths::supportDirectory();
    for (const QByteArray& runtime :
         {qgetenv("XDG_RUNTIME_DIR"), QByteArray(), QByteArray("/"), QByteArray("/nonexistent")}) {
        qputenv("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(AppPaths::lockDirectory(), support) << runtime.constData();
    }
    EXPECT_EQ(vantle::test::fileMode(support), 0700);
    InstanceLock lock;
    EXPECT_EQ(lock.acquire(support + "/missing/agent.lock").outcome, InstanceLock::Outcome::failed);
}

TEST_F(InstanceLockTest, TheSocketIsInTheRuntimeFolderOnlyWhenItIsTheUsersAlone) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString shared = runtime + "/shared";
    const QString foreign = runtime + "/foreign";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_TRUE(QDir().mkpath(foreign));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(foreign).constData(), 0700), 0);
    const bool canGiveAway =
        ::geteuid() == 0 && ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0;
    struct Case {
        QString runtime;
        bool used;
    };
    const QList<Case> cases = {
        {runtime, true},         {QString(), false}, {shared, false}, {runtime + "/missing", false},
        {foreign, !canGiveAway}, // under root only, the folder really is another user's
    };
    for (const Case& c : cases) {
        qputenv("XDG_RUNTIME_DIR", c.runtime.toUtf8());
        EXPECT_EQ(InstanceLock::socketFolder(AppPaths::lockDirectory()), c.used ? c.runtime : AppPaths::lockDirectory())
            << c.runtime.toStdString();
    }
}

namespace {

struct PlantedCase {
    const char* name;
    std::function<bool(const QString& lock, const QString& target)> plant;
};

// Plants each case where the lock goes, next to a file of the user's that
// a lock following it would change, and expects the lock refused and both
// left as they were.
void expectRefusedAndUntouched(const QList<PlantedCase>& cases) {
    const QString folder = AppPaths::lockDirectory();
    const QString lock = folder + "/agent.lock";
    const QString target = folder + "/precious";
    for (const PlantedCase& c : cases) {
        QFile::remove(lock);
        QDir(lock).removeRecursively();
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("keep me\n");
        file.close();
        ASSERT_TRUE(c.plant(lock, target)) << c.name << ": could not be planted";
        const QFileInfo before(lock);
        InstanceLock taker;
        const auto result = taker.acquire(lock);
        EXPECT_EQ(result.outcome, InstanceLock::Outcome::unsafe) << c.name;
        EXPECT_FALSE(result.error.isEmpty()) << c.name;
        EXPECT_FALSE(taker.held()) << c.name;
        EXPECT_FALSE(QFileInfo::exists(folder + "/absent")) << c.name;
        QFile kept(target);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), "keep me\n") << c.name;
        EXPECT_EQ(QFileInfo(lock).size(), before.size()) << c.name;
    }
}

} // namespace

TEST_F(InstanceLockTest, WhatIsNoFileOfTheUsersIsRefusedAndLeftUntouched) {
    const QString absent = AppPaths::lockDirectory() + "/absent";
    expectRefusedAndUntouched({
        {"link to a file",
         [](const QString& lock, const QString& target) { return QFile::link(target, lock); }},
        {"link to nothing",
         [&](const QString& lock, const QString&) { return QFile::link(absent, lock); }},
        {"folder", [](const QString& lock, const QString&) { return QDir().mkdir(lock); }},
        {"fifo",
         [](const QString& lock, const QString&) {
             return ::mkfifo(QFile::encodeName(lock).constData(), 0600) == 0;
         }},
    });
}

TEST_F(InstanceLockTest, AnotherUsersFileIsRefusedAndLeftUntouched) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    expectRefusedAndUntouched({
        {"another user's file",
         [](const QString& lock, const QString&) {
             QFile file(lock);
             return file.open(QIODevice::WriteOnly) && file.write("1\n") &&
                    ::chown(QFile::encodeName(lock).constData(), 65534, 65534) == 0;
         }},
    });
}

// Looking at the lock takes nothing and writes nothing: while it is held the
// holder and its note are read; once let go, it reads as free; a link is not
// followed.
TEST_F(InstanceLockTest, InspectingTheLockReadsItsHolderWithoutTakingIt) {
    const QString path = AppPaths::lockDirectory() + "/agent.lock";
    EXPECT_EQ(InstanceLock::inspect(path).outcome, InstanceLock::Outcome::failed);
    {
        InstanceLock holder;
        ASSERT_EQ(holder.acquire(path).outcome, InstanceLock::Outcome::acquired);
        ASSERT_TRUE(holder.describe("socket /run/x.socket\n"));
        for (int look = 0; look < 2; ++look) {
            const auto seen = InstanceLock::inspect(path);
            EXPECT_EQ(seen.outcome, InstanceLock::Outcome::heldByOther);
            EXPECT_EQ(seen.holder, qint64(::getpid()));
            EXPECT_EQ(seen.holderNote, "socket /run/x.socket\n");
        }
    }
    EXPECT_EQ(InstanceLock::inspect(path).outcome, InstanceLock::Outcome::acquired);
    InstanceLock after;
    EXPECT_EQ(after.acquire(path).outcome, InstanceLock::Outcome::acquired);

    const QString link = AppPaths::lockDirectory() + "/link.lock";
    ASSERT_TRUE(QFile::link(path, link));
    EXPECT_EQ(InstanceLock::inspect(link).outcome, InstanceLock::Outcome::unsafe);
}
