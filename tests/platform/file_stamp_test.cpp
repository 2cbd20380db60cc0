#include "platform/file_stamp.h"
#include "platform/folder_listing.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace vantle;

namespace {

class FileStampTest : public test::TempHomeTest {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = home.file(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }
};

// Which changes make another stamp, and which keep the file's identity.
TEST_F(FileStampTest, StampsTellWritesAndIdentitiesTellFiles) {
    const QString path = home.file("a.txt");
    const struct {
        const char* name;
        std::function<void()> change;
        bool sameIdentity;
    } cases[] = {
        {"written in place at the same size",
         [&] {
             QFile file(path);
             file.open(QIODevice::ReadWrite);
             file.write("Bravo");
         },
         true},
        {"replaced by a rename",
         [&] {
             // QFile::rename refuses an existing target.
             ASSERT_EQ(std::rename(QFile::encodeName(write("b.txt", "Alpha")).constData(),
                                   QFile::encodeName(path).constData()),
                       0);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("a.txt", "Alpha");
        const auto before = fileStamp(path);
        ASSERT_TRUE(before);
        EXPECT_EQ(before->size, 5);
        c.change();
        const auto after = fileStamp(path);
        ASSERT_TRUE(after);
        EXPECT_NE(*after, *before);
        EXPECT_EQ(after->identity == before->identity, c.sameIdentity);
        // A listing gives the same stamp as asking for the file alone.
        const QList<FolderEntry> entries = listFolder(home.path());
        const auto listed = std::find_if(entries.begin(), entries.end(),
                                         [](const FolderEntry& e) { return e.name == "a.txt"; });
        ASSERT_NE(listed, entries.end());
        EXPECT_EQ(listed->stamp, *after);
    }
    EXPECT_EQ(fileStamp(home.file("missing")), std::nullopt);
    EXPECT_EQ(fileStamp(QString()), std::nullopt);
}

// A listing for one name ending gives those entries alone, files and folders,
// with the same facts as the full listing.
TEST_F(FileStampTest, AListingByNameEndingKeepsOnlyThoseEntries) {
    write("a.json", "{}");
    write("b.jsonl", "{}\n");
    write("c.json.tmp", "x");
    write("json", "x");
    QDir().mkpath(home.file("d.json"));
    const auto names = [](const QList<FolderEntry>& entries) {
        QStringList listed;
        for (const FolderEntry& entry : entries)
            listed.append(entry.name);
        listed.sort();
        return listed;
    };
    const QList<FolderEntry> json = listFolder(home.path(), ".json");
    EXPECT_EQ(names(json), (QStringList{"a.json", "d.json"}));
    EXPECT_EQ(names(listFolder(home.path(), ".jsonl")), QStringList{"b.jsonl"});
    const QList<FolderEntry> all = listFolder(home.path());
    EXPECT_TRUE(names(all).contains("c.json.tmp"));
    for (const FolderEntry& entry : json) {
        const auto same = std::find_if(all.begin(), all.end(),
                                       [&](const FolderEntry& e) { return e.name == entry.name; });
        ASSERT_NE(same, all.end());
        EXPECT_EQ(same->stamp, entry.stamp);
        EXPECT_EQ(same->folder, entry.folder);
        EXPECT_EQ(same->regularFile, entry.regularFile);
    }
}

} // namespace
