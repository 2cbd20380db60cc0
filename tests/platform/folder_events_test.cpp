// The inotify stream over real folders.
#include "platform/folder_events.h"

#include "support/coro_test.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <dirent.h>

namespace vantle {
namespace {

using namespace vantle::test;

int openDescriptors() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dir && readdir(dir))
        ++count;
    if (dir)
        closedir(dir);
    return count;
}

void touch(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("x");
}

TEST(FolderEventsTest, EventsOfTheWatchedFoldersOwnEntriesOnly) {
    QTemporaryDir watched, other;
    QDir(watched.path()).mkdir("sub");
    const int before = openDescriptors();
    int events = 0;
    {
        const auto stream = FolderEvents::createDefault()->start(
            {watched.path(), other.filePath("missing")}, [&] { ++events; });
        ASSERT_TRUE(stream);
        // Another folder, and a subfolder (the stream is not recursive).
        touch(other.filePath("elsewhere.txt"));
        touch(watched.filePath("sub/deep.txt"));
        EXPECT_FALSE(waitUntil([&] { return events > 0; }, std::chrono::milliseconds(200)));
        touch(watched.filePath("a.txt"));
        EXPECT_TRUE(waitUntil([&] { return events > 0; }));
    }
    // The stream's descriptor is closed with it.
    EXPECT_EQ(openDescriptors(), before);
}

} // namespace
} // namespace vantle
