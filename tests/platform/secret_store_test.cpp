#include "platform/linux/secret_store_linux.h"
#include "platform/secret_store.h"

#include "appinfo/app_paths.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace vantle;

class SecretStoreTest : public test::TempHomeTest {};

TEST_F(SecretStoreTest, FileStoreKeepsItemsPrivateAndTellsMissingFromPresent) {
    FileSecretStore store(AppPaths::secretsDirectory());
    auto missing = test::runTask(store.read("app.vantle.agent", "identity"));
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->notFound());

    ASSERT_EQ(test::runTask(store.write("app.vantle.agent", "identity", QByteArray("\x01\x02", 2))),
              true);
    auto found = test::runTask(store.read("app.vantle.agent", "identity"));
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->found());
    EXPECT_EQ(found->data, QByteArray("\x01\x02", 2));

    const QFileInfo item(store.itemPath("app.vantle.agent", "identity"));
    EXPECT_EQ(item.absolutePath(), AppPaths::supportDirectory() + "/secrets");
    EXPECT_EQ(test::fileMode(item.filePath()), 0600);
    EXPECT_EQ(test::fileMode(item.absolutePath()), 0700);

    ASSERT_EQ(test::runTask(store.remove("app.vantle.agent", "identity")), true);
    EXPECT_TRUE(test::runTask(store.read("app.vantle.agent", "identity"))->notFound());
}

TEST_F(SecretStoreTest, ItemNamesCannotEscapeTheFolder) {
    FileSecretStore store(AppPaths::secretsDirectory());
    ASSERT_EQ(test::runTask(store.write("../../evil", "a/b", "x")), true);
    const QFileInfo item(store.itemPath("../../evil", "a/b"));
    EXPECT_EQ(item.absolutePath(), store.folder());
    EXPECT_TRUE(item.exists());
}

TEST_F(SecretStoreTest, UnreadableItemIsAFailureNotAMiss) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    FileSecretStore store(AppPaths::secretsDirectory());
    ASSERT_EQ(test::runTask(store.write("s", "a", "secret")), true);
    QFile::setPermissions(store.itemPath("s", "a"), QFileDevice::Permissions{});
    auto lookup = test::runTask(store.read("s", "a"));
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->status, SecretLookup::Status::failed);
}

TEST_F(SecretStoreTest, UnreadableFolderIsAFailureNotAMissEvenForRoot) {
    FileSecretStore store(home.file("secrets"));
    ASSERT_EQ(test::runTask(store.write("s", "a", "secret")), true);
    // A directory where the item file should be cannot be read as a file.
    ASSERT_TRUE(QFile::remove(store.itemPath("s", "a")));
    ASSERT_TRUE(QDir().mkpath(store.itemPath("s", "a")));
    auto lookup = test::runTask(store.read("s", "a"));
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->status, SecretLookup::Status::failed);
}

TEST_F(SecretStoreTest, WithoutASecretServiceTheDefaultStoreUsesPrivateFiles) {
    auto store = SecretStore::createDefault(AppPaths::secretsDirectory());
    ASSERT_EQ(test::runTask(store->write("app.vantle.agent", "push", "k")), true);
    FileSecretStore files(AppPaths::secretsDirectory());
    EXPECT_EQ(files.readNow("app.vantle.agent", "push").data, "k");
    auto lookup = test::runTask(store->read("app.vantle.agent", "push"));
    ASSERT_TRUE(lookup);
    EXPECT_TRUE(lookup->found());
    EXPECT_TRUE(test::runTask(store->read("app.vantle.agent", "other"))->notFound());
}
