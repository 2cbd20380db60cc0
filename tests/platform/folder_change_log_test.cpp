// The inotify change log over real folders.
#include "platform/folder_change_log.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vantle {
namespace {

void append(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write("x");
}

using Changes = FolderChangeLog::Changes;

Changes entries(std::initializer_list<QString> folders) {
    Changes changes;
    for (const QString& folder : folders)
        changes[folder].entries = true;
    return changes;
}

TEST(FolderChangeLogTest, TellsWhatChangedInWhichWatchedFolder) {
    QTemporaryDir dir;
    const QString a = dir.filePath("a"), b = dir.filePath("b"), c = dir.filePath("b/c");
    QDir().mkpath(a);
    QDir().mkpath(c);
    append(a + "/old");
    const auto log = FolderChangeLog::create();
    ASSERT_TRUE(log);
    EXPECT_TRUE(log->watch(a));
    EXPECT_TRUE(log->watch(b));
    EXPECT_TRUE(log->watch(c));
    EXPECT_FALSE(log->watch(dir.filePath("missing")));
    append(dir.filePath("plain"));
    EXPECT_FALSE(log->watch(dir.filePath("plain"))); // not a folder
    EXPECT_EQ(log->takeChanges(), Changes{});

    append(a + "/old"); // written: named, no entry made
    Changes written;
    written[a].written = {QStringLiteral("old")};
    EXPECT_EQ(log->takeChanges(), written);
    append(a + "/new"); // made (and written)
    const auto made = log->takeChanges();
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->value(a).entries);
    EXPECT_EQ(log->takeChanges(), Changes{});

    // A removed folder reports itself and its parent; afterwards nothing.
    ASSERT_TRUE(QDir(c).removeRecursively());
    EXPECT_EQ(log->takeChanges(), entries({b, c}));
    QDir().mkpath(c);
    EXPECT_EQ(log->takeChanges(), entries({b}));

    log->unwatch(a);
    append(a + "/other");
    EXPECT_EQ(log->takeChanges(), Changes{});
}

} // namespace
} // namespace vantle
