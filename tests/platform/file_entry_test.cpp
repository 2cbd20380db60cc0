#include "platform/file_entry.h"

#include "platform/atomic_file.h"
#include "platform/file_stamp.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace vantle;

namespace {

class FileEntryTest : public test::TempHomeTest {};

} // namespace

TEST_F(FileEntryTest, KindModeAndOwnerOfWhatIsThere) {
    const QString file = home.file("file");
    ASSERT_TRUE(writeFileAtomically(file, "x", 0640));
    const QString folder = home.file("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                      QFile::WriteOther | QFile::ExeOther);
    QLocalServer server;
    const QString socket = home.file("socket");
    ASSERT_TRUE(server.listen(socket));
    const QString link = home.file("link");
    ASSERT_TRUE(QFile::link(file, link));

    using Kind = FileEntry::Kind;
    using Links = FileEntry::Links;
    const struct {
        const char* name;
        QString path;
        Links links;
        Kind kind;
        uint permissions;
    } cases[] = {
        {"file", file, Links::kept, Kind::regularFile, 0640},
        {"folder", folder, Links::kept, Kind::folder, 0703},
        {"socket", socket, Links::kept, Kind::socket, 0},
        {"link kept", link, Links::kept, Kind::other, 0777},
        {"link followed", link, Links::followed, Kind::regularFile, 0640},
    };
    for (const auto& c : cases) {
        const std::optional<FileEntry> entry = FileEntry::at(c.path, c.links);
        ASSERT_TRUE(entry) << c.name;
        EXPECT_EQ(entry->kind, c.kind) << c.name;
        if (c.kind != Kind::socket) {
            EXPECT_EQ(entry->permissions, c.permissions) << c.name;
        }
        EXPECT_TRUE(entry->ownedByUser) << c.name;
        EXPECT_EQ(entry->ownedByRoot, ::geteuid() == 0) << c.name;
    }
    EXPECT_TRUE(FileEntry::at(folder, Links::kept)->writableByGroupOrOthers());
    EXPECT_FALSE(FileEntry::at(file, Links::kept)->writableByGroupOrOthers());
}

TEST_F(FileEntryTest, NothingThereIsNoEntry) {
    const QString dangling = home.file("dangling");
    ASSERT_TRUE(QFile::link(home.file("absent"), dangling));
    EXPECT_FALSE(FileEntry::at(home.file("absent"), FileEntry::Links::kept));
    EXPECT_FALSE(FileEntry::at(dangling, FileEntry::Links::followed));
    EXPECT_TRUE(FileEntry::at(dangling, FileEntry::Links::kept));
}

TEST_F(FileEntryTest, TheUserIdIsTheProcesssOwn) {
    EXPECT_EQ(currentUserId(), uint(::getuid()));
}

TEST_F(FileEntryTest, TheFileClockIsTheOneStampsAreTakenFrom) {
    const qint64 before = fileTimeNowNs();
    const QString file = home.file("stamped");
    ASSERT_TRUE(writeFileAtomically(file, "x"));
    const std::optional<FileStamp> stamp = fileStamp(file);
    ASSERT_TRUE(stamp);
    // The kernel stamps files from a coarse copy of the same clock.
    EXPECT_LE(stamp->modifiedNs, fileTimeNowNs());
    EXPECT_GE(stamp->modifiedNs, before - 20'000'000);
}

TEST_F(FileEntryTest, RenameOverReplacesWhatIsThere) {
    const QString from = home.file("new");
    const QString to = home.file("old");
    ASSERT_TRUE(writeFileAtomically(from, "new"));
    ASSERT_TRUE(writeFileAtomically(to, "old"));
    EXPECT_TRUE(renameOver(from, to));
    EXPECT_FALSE(QFile::exists(from));
    QFile read(to);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), "new");
    EXPECT_FALSE(renameOver(home.file("absent"), to));
}
