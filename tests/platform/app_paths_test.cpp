#include "platform/app_paths.h"

#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace vantle::test {
namespace {

class PrivateFoldersTest : public TempHomeTest {
protected:
    // Folders made under the usual umask, as mkdir -p or an older version does.
    void SetUp() override { savedUmask_ = ::umask(022); }
    void TearDown() override { ::umask(savedUmask_); }
    mode_t savedUmask_ = 0;
};

TEST_F(PrivateFoldersTest, EveryFolderMadeIsPrivateParentsIncluded) {
    ASSERT_TRUE(AppPaths::ensureDirectory(home.file("a/b/c")));
    for (const char* folder : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(fileMode(home.file(folder)), 0700) << folder;
}

TEST_F(PrivateFoldersTest, FoldersAnOlderVersionLeftOpenAreMadePrivate) {
    const QString open[] = {AppPaths::vantleDirectory(), AppPaths::vantleSessionsDirectory(),
                            AppPaths::vantleBinDirectory(), AppPaths::supportDirectory(),
                            AppPaths::configDirectory()};
    for (const QString& folder : open)
        ASSERT_TRUE(QDir().mkpath(folder));
    // A folder the user linked elsewhere keeps the mode its owner gave it.
    ASSERT_TRUE(QDir().mkpath(home.file("elsewhere")));
    ASSERT_TRUE(QDir(AppPaths::configDirectory()).removeRecursively());
    ASSERT_TRUE(QFile::link(home.file("elsewhere"), AppPaths::configDirectory()));

    AppPaths::ensurePrivateFolders();
    for (const QString& folder : open) {
        if (folder != AppPaths::configDirectory()) {
            EXPECT_EQ(fileMode(folder), 0700) << folder.toStdString();
        }
    }
    EXPECT_EQ(fileMode(AppPaths::vantleEventsDirectory()), 0700);
    EXPECT_EQ(fileMode(home.file("elsewhere")), 0755);
}

// The settings folder is there after the first start, so a user can put the
// settings file into it by hand.
TEST_F(PrivateFoldersTest, TheSettingsFolderIsMadeWhenMissing) {
    ASSERT_FALSE(QFileInfo::exists(AppPaths::configDirectory()));
    AppPaths::ensurePrivateFolders();
    EXPECT_EQ(fileMode(AppPaths::configDirectory()), 0700);
}

TEST_F(PrivateFoldersTest, WriteProblemAsksTheNearestFolderThatExists) {
    QFile file(home.file("plain"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    ASSERT_TRUE(QDir().mkpath(home.file("there")));
    EXPECT_EQ(AppPaths::writeProblem(home.file("there")), std::nullopt);
    EXPECT_EQ(AppPaths::writeProblem(home.file("missing/deeper")), std::nullopt);
    // Nothing can be made below a file.
    EXPECT_EQ(AppPaths::writeProblem(home.file("plain/sub")), QStringLiteral("Permission denied"));
}

} // namespace
} // namespace vantle::test
