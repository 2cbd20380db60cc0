#include "platform/user_defaults.h"

#include "platform/app_paths.h"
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
