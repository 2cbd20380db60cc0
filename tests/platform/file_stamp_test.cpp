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

} // namespace
