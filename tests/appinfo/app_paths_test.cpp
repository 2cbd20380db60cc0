#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"

#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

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

// The program's own files are read only when they are this user's regular
// files: never through a link, never another user's, never a FIFO (which
// would stall the open).
TEST_F(PrivateFoldersTest, OwnFilesAreReadOnlyWhenTheyAreTheUsersRegularFiles) {
    const QString mine = home.file("mine.json");
    ASSERT_TRUE(writeFileAtomically(mine, "{}"));
    ASSERT_TRUE(QFile::link(mine, home.file("link.json")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(home.file("fifo.json")).constData(), 0600), 0);
    const bool foreignMade =
        ::geteuid() == 0 && writeFileAtomically(home.file("theirs.json"), "{}") &&
        ::chown(QFile::encodeName(home.file("theirs.json")).constData(), 65534, 65534) == 0;
    struct Case {
        const char* name;
        bool ok, missing, foreign;
    };
    const Case cases[] = {
        {"mine.json", true, false, false},   {"link.json", false, false, true},
        {"fifo.json", false, false, true},   {"missing.json", false, true, false},
        {"theirs.json", false, false, true},
    };
    for (const Case& c : cases) {
        if (QString(c.name) == "theirs.json" && !foreignMade) {
            std::cout << "skipped another user's file: giving a file away needs root\n";
            continue;
        }
        const FileRead read = readOwnFile(home.file(c.name), 1024);
        EXPECT_EQ(read.ok, c.ok) << c.name;
        EXPECT_EQ(read.missing, c.missing) << c.name;
        EXPECT_EQ(read.foreign, c.foreign) << c.name;
        EXPECT_EQ(read.data, c.ok ? QByteArray("{}") : QByteArray()) << c.name;
    }
}

TEST_F(PrivateFoldersTest, AFolderIsTheUsersAloneOnlyWhenOwnedAndClosedToOtherWriters) {
    struct Case {
        const char* name;
        int mode;
        const char* problem; // nullptr: none
    };
    const Case cases[] = {
        {"private", 0700, nullptr},
        {"readable", 0755, nullptr},
        {"group-writable", 0770, "other users may write to it"},
        {"open", 0777, "other users may write to it"},
        {"sticky and open", 01777, "other users may write to it"},
    };
    for (const Case& c : cases) {
        const QString folder = home.file(c.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode_t(c.mode)), 0);
        const auto problem = AppPaths::foreignFolderProblem(folder);
        EXPECT_EQ(problem.value_or(QString()), QString::fromLatin1(c.problem ? c.problem : ""))
            << c.name;
    }
    ASSERT_TRUE(QFile::link(home.file("open"), home.file("link")));
    EXPECT_EQ(AppPaths::foreignFolderProblem(home.file("link")), "other users may write to it");
    EXPECT_EQ(AppPaths::foreignFolderProblem(home.file("missing")), "it is not a folder");

    if (::geteuid() != 0) {
        std::cout << "skipped another user's folder: giving a folder away needs root\n";
        return;
    }
    const QString theirs = home.file("theirs");
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0755), 0);
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    EXPECT_EQ(AppPaths::foreignFolderProblem(theirs), "it belongs to another user");
    // Never made ours nor closed to its owner.
    EXPECT_FALSE(AppPaths::ensureDirectory(theirs));
    EXPECT_EQ(fileMode(theirs), 0755);
}

// Every folder the agent reads from or writes to is checked, one inside
// another too: each left open alone is the one refused, and so is each given
// to another user.
TEST_F(PrivateFoldersTest, EachOfTheProgramsFoldersIsCheckedOnItsOwn) {
    const QString folders[] = {
        AppPaths::supportDirectory(),      AppPaths::secretsDirectory(),
        AppPaths::configDirectory(),       AppPaths::vantleDirectory(),
        AppPaths::vantleBinDirectory(),    AppPaths::vantleSessionsDirectory(),
        AppPaths::vantleEventsDirectory(), AppPaths::legacySessionsDirectory(),
    };
    const auto makeAllPrivate = [&] {
        for (const QString& folder : folders) {
            // Given back first: another user's folder is never made ours.
            if (QFileInfo::exists(folder)) {
                ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::geteuid(), ::getegid()),
                          0);
            }
            ASSERT_TRUE(AppPaths::ensureDirectory(folder));
        }
    };
    struct Change {
        const char* name;
        std::function<bool(const QString&)> apply;
        const char* problem;
        bool needsRoot;
    };
    const Change changes[] = {
        {"writable by the group",
         [](const QString& f) { return ::chmod(QFile::encodeName(f).constData(), 0770) == 0; },
         "other users may write to it", false},
        {"open to all",
         [](const QString& f) { return ::chmod(QFile::encodeName(f).constData(), 01777) == 0; },
         "other users may write to it", false},
        {"another user's",
         [](const QString& f) {
             return ::chown(QFile::encodeName(f).constData(), 65534, 65534) == 0;
         },
         "it belongs to another user", true},
    };
    for (const Change& change : changes) {
        if (change.needsRoot && ::geteuid() != 0) {
            std::cout << "skipped \"" << change.name << "\": giving a folder away needs root\n";
            continue;
        }
        for (const QString& folder : folders) {
            SCOPED_TRACE(folder.toStdString() + " " + change.name);
            makeAllPrivate();
            ASSERT_TRUE(AppPaths::foreignFolders().isEmpty());
            ASSERT_TRUE(change.apply(folder));
            const QList<AppPaths::FolderProblem> found = AppPaths::foreignFolders();
            ASSERT_EQ(found.size(), 1);
            EXPECT_EQ(found[0].folder, folder);
            EXPECT_EQ(found[0].problem, change.problem);
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        }
    }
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
