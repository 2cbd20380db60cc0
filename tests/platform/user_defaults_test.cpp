#include "platform/user_defaults.h"

#include "platform/app_paths.h"
#include "support/full_filesystem.h"
#include "support/temp_home.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace vantle;

class UserDefaultsTest : public test::TempHomeTest {};

TEST_F(UserDefaultsTest, EmptyWhenNothingIsStored) {
    UserDefaults defaults;
    EXPECT_EQ(defaults.path(), home.path() + "/.config/app.vantle.agent/defaults.json");
    EXPECT_EQ(defaults.boolValue("vantle.terminalControlEnabled"), std::nullopt);
    EXPECT_EQ(defaults.string("push.token"), std::nullopt);
}

TEST_F(UserDefaultsTest, TypesSurviveAReloadAndStayDistinct) {
    {
        UserDefaults defaults;
        defaults.setBool("relayEnabled", false);
        defaults.setString("push.env", "true");
        defaults.setNumber("ardenta.expiresAt", 1.5e9);
    }
    UserDefaults reloaded;
    EXPECT_EQ(reloaded.boolValue("relayEnabled"), false);
    EXPECT_EQ(reloaded.string("relayEnabled"), std::nullopt);
    EXPECT_EQ(reloaded.string("push.env"), "true");
    EXPECT_EQ(reloaded.boolValue("push.env"), std::nullopt);
    EXPECT_EQ(reloaded.number("ardenta.expiresAt"), 1.5e9);

    reloaded.remove("push.env");
    EXPECT_EQ(UserDefaults().string("push.env"), std::nullopt);
}

TEST_F(UserDefaultsTest, FileIsPrivateAndAMalformedFileReadsAsEmpty) {
    UserDefaults defaults;
    defaults.setBool("vantle.terminalControlEnabled", true);
    EXPECT_EQ(test::fileMode(defaults.path()), 0600);
    EXPECT_EQ(test::fileMode(AppPaths::configDirectory()), 0700);

    QFile file(defaults.path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{not json");
    file.close();
    UserDefaults broken;
    EXPECT_EQ(broken.boolValue("vantle.terminalControlEnabled"), std::nullopt);
    broken.setString("relayWSURL", "wss://relay.example/v1/ws");
    EXPECT_TRUE(QJsonDocument::fromJson([&] {
                    QFile f(defaults.path());
                    f.open(QIODevice::ReadOnly);
                    return f.readAll();
                }())
                    .isObject());
}

// Every kind of change on a full disk: the file keeps its old bytes and no
// temporary file is left beside it; the process keeps the new value.
TEST_F(UserDefaultsTest, AFullDiskLeavesTheOldFile) {
    for (const test::Fullness fullness : {test::Fullness::noSpace, test::Fullness::noInodes}) {
        const auto run = test::runOnSmallFilesystem(home.path(), [&](auto& filler) {
            UserDefaults defaults;
            defaults.setString("relayWSURL", "wss://relay.example/ws");
            defaults.setBool("relayEnabled", true);
            const auto before = test::snapshotFiles(home.path());
            if (before.size() != 1)
                return std::string("the old file was not written\n");
            if (!filler.fill(fullness))
                return std::string("could not fill the disk\n");
            defaults.setString("relayWSURL", QString(8192, 'x'));
            defaults.setNumber("ardenta.expiresAt", 1.5e9);
            defaults.remove("relayEnabled");
            std::string failures = test::treeDifferences(before, test::snapshotFiles(home.path()));
            if (defaults.string("relayWSURL") != QString(8192, 'x'))
                failures += "the new value is lost in memory\n";
            return failures;
        });
        if (!run.ran)
            GTEST_SKIP() << run.skipped;
        EXPECT_EQ(run.failures, "");
    }
}
