#include "platform/user_defaults.h"
#include "services/shell_integration.h"
#include "services/terminal_control.h"
#include "services/user_installers.h"
#include "services_fixture.h"
#include "support/coro_test.h"

#include <gtest/gtest.h>

namespace vantle::test {
namespace {

class TerminalControlTest : public TempHomeTest {
protected:
    void SetUp() override {
        writeAll(home.file(".zshrc"), "export A=1\n");
        QDir(home.path()).mkpath(".claude");
    }

    // One launch of the application: a fresh switch read from the defaults,
    // then the start-up step.
    std::unique_ptr<TerminalControl> launch() {
        defaults = std::make_unique<UserDefaults>(home.file("defaults.json"));
        installers = std::make_unique<UserInstallers>(home.path());
        PtwInstaller::Options ptw;
        ptw.bundleLocations = {PTW_PATH};
        installers->setPtwOptions(ptw);
        auto control = std::make_unique<TerminalControl>(*defaults, *installers);
        EXPECT_TRUE(runTask(control->installAtStart()));
        return control;
    }

    bool blockInZshrc() const {
        return readAll(home.file(".zshrc")).contains(ShellIntegration::startMarker);
    }
    bool hooksRegistered() const {
        return readAll(home.file(".claude/settings.json")).contains("vantle-event");
    }
    QString file(const char* relative) const { return home.file(relative); }

    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<UserInstallers> installers;
};

TEST_F(TerminalControlTest, FirstLaunchInstallsPtwOnly) {
    auto control = launch();
    EXPECT_FALSE(control->enabled());
    EXPECT_EQ(installers->status(), "");
    EXPECT_TRUE(QFileInfo(file(".vantle/bin/ptw")).isExecutable());
    EXPECT_EQ(readAll(file(".zshrc")), "export A=1\n");
    EXPECT_FALSE(QFileInfo::exists(file(".claude/settings.json")));
    EXPECT_FALSE(QFileInfo::exists(file(".claude/commands")));
    EXPECT_FALSE(QFileInfo::exists(file(".vantle/bin/vantle-event")));
    EXPECT_FALSE(defaults->contains(TerminalControl::defaultsKey));
}

TEST_F(TerminalControlTest, OnOffAndRelaunchKeepTheUsersChoice) {
    auto control = launch();
    int changes = 0;
    control->onChange = [&] { ++changes; };
    ASSERT_TRUE(runTask(control->enable()));
    EXPECT_TRUE(control->enabled());
    EXPECT_EQ(installers->status(), "");
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(blockInZshrc());
    EXPECT_TRUE(QFileInfo::exists(file(".claude/commands/ptw.md")));
    EXPECT_TRUE(QFileInfo(file(".vantle/bin/vantle-event")).isExecutable());
    EXPECT_TRUE(hooksRegistered());
    // Switching on again changes nothing the user sees.
    ASSERT_TRUE(runTask(control->enable()));
    EXPECT_EQ(changes, 1);

    // A relaunch with the switch on puts back a block the user deleted.
    writeAll(file(".zshrc"), "export A=1\n");
    control = launch();
    EXPECT_TRUE(control->enabled());
    EXPECT_TRUE(readAll(file(".zshrc")).endsWith(ShellIntegration::block(file(".zshrc")).toUtf8()));

    ASSERT_TRUE(runTask(control->disable()));
    EXPECT_FALSE(control->enabled());
    EXPECT_EQ(readAll(file(".zshrc")), "export A=1\n");
    EXPECT_FALSE(hooksRegistered());
    EXPECT_TRUE(QFileInfo::exists(file(".vantle/bin/vantle-event")));
    EXPECT_TRUE(QFileInfo::exists(file(".vantle/bin/ptw")));
    EXPECT_TRUE(QFileInfo::exists(file(".claude/commands/ptw.md")));

    control = launch();
    EXPECT_FALSE(control->enabled());
    EXPECT_FALSE(blockInZshrc());
}

TEST_F(TerminalControlTest, WhatCouldNotBeDoneShowsInTheStatus) {
    writeAll(file(".claude/settings.json"), "{ broken");
    auto control = launch();
    ASSERT_TRUE(runTask(control->enable()));
    EXPECT_TRUE(control->enabled());
    EXPECT_TRUE(installers->status().contains("settings.json"))
        << installers->status().toStdString();
    EXPECT_EQ(readAll(file(".claude/settings.json")), "{ broken");
    // Mended by the user, the next run clears the line.
    int statusChanges = 0;
    installers->onStatusChange = [&] { ++statusChanges; };
    writeAll(file(".claude/settings.json"), "{}");
    ASSERT_TRUE(runTask(control->enable()));
    EXPECT_EQ(installers->status(), "");
    EXPECT_EQ(statusChanges, 1);
}

} // namespace
} // namespace vantle::test
