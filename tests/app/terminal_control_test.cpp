// The terminal-control switch with the real installers in a temporary home:
// first launch, on, off and relaunches.
#include "agent_core_test_access.h"
#include "app/agent_core.h"
#include "link/pairing_store.h"
#include "support/platform/memory_secret_store.h"
#include "appinfo/user_defaults.h"
#include "services/shell_integration.h"
#include "services/user_installers.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace vantle::test {
namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

class TerminalControlTest : public TempHomeTest {
protected:
    void SetUp() override {
        writeAll(file(".zshrc"), "export A=1\n");
        QDir(home.path()).mkpath(".claude");
    }

    // One launch of the application, with its start-up step done.
    std::unique_ptr<AgentCore> launch() {
        core.reset();
        AgentCore::Options options;
        options.defaults = std::make_shared<UserDefaults>(file("defaults.json"));
        options.localPort = 0;
        options.secrets = std::make_shared<MemorySecretStore>();
        options.pairingStore = &store;
        auto installers = std::make_shared<UserInstallers>();
        PtwInstaller::Options ptw;
        ptw.bundleLocations = {PTW_PATH};
        installers->setPtwOptions(ptw);
        options.installers = installers;
        auto launched = std::make_unique<AgentCore>(std::move(options));
        // The local server starts after the installation step.
        EXPECT_TRUE(
            waitUntil([&] { return AgentCoreTestAccess(*launched).localServer().isListening(); },
                      std::chrono::seconds(60)));
        return launched;
    }

    AgentCoreTestAccess inside() const { return AgentCoreTestAccess(*core); }
    QString file(const char* relative) const { return home.file(relative); }
    bool blockInZshrc() const {
        return readAll(file(".zshrc")).contains(ShellIntegration::startMarker);
    }
    bool hooksRegistered() const {
        return readAll(file(".claude/settings.json")).contains("vantle-event");
    }

    PairingStore store;
    std::unique_ptr<AgentCore> core;
};

TEST_F(TerminalControlTest, FirstLaunchInstallsPtwOnly) {
    core = launch();
    EXPECT_FALSE(inside().terminalControlEnabled());
    EXPECT_EQ(inside().installers().status(), "");
    EXPECT_TRUE(QFileInfo(file(".vantle/bin/ptw")).isExecutable());
    EXPECT_EQ(readAll(file(".zshrc")), "export A=1\n");
    EXPECT_FALSE(QFileInfo::exists(file(".claude/settings.json")));
    EXPECT_FALSE(QFileInfo::exists(file(".claude/commands")));
    EXPECT_FALSE(QFileInfo::exists(file(".vantle/bin/vantle-event")));
    EXPECT_FALSE(inside().defaults().contains("vantle.terminalControlEnabled"));
}

TEST_F(TerminalControlTest, OnOffAndRelaunchKeepTheUsersChoice) {
    core = launch();
    ASSERT_TRUE(runTask(inside().terminalControlSwitch().set(true)));
    EXPECT_TRUE(inside().terminalControlEnabled());
    EXPECT_EQ(inside().installers().status(), "");
    EXPECT_TRUE(blockInZshrc());
    EXPECT_TRUE(QFileInfo::exists(file(".claude/commands/ptw.md")));
    EXPECT_TRUE(QFileInfo(file(".vantle/bin/vantle-event")).isExecutable());
    EXPECT_TRUE(hooksRegistered());

    // A relaunch with the switch on puts back a block the user deleted.
    writeAll(file(".zshrc"), "export A=1\n");
    core = launch();
    EXPECT_TRUE(inside().terminalControlEnabled());
    // The refresh runs beside the server's start, which does not wait for it.
    EXPECT_TRUE(waitUntil([&] {
        return readAll(file(".zshrc")).endsWith(ShellIntegration::block(file(".zshrc")).toUtf8());
    }));

    ASSERT_TRUE(runTask(inside().terminalControlSwitch().set(false)));
    EXPECT_FALSE(inside().terminalControlEnabled());
    EXPECT_EQ(readAll(file(".zshrc")), "export A=1\n");
    EXPECT_FALSE(hooksRegistered());
    EXPECT_TRUE(QFileInfo::exists(file(".vantle/bin/vantle-event")));
    EXPECT_TRUE(QFileInfo::exists(file(".vantle/bin/ptw")));
    EXPECT_TRUE(QFileInfo::exists(file(".claude/commands/ptw.md")));

    core = launch();
    EXPECT_FALSE(inside().terminalControlEnabled());
    EXPECT_FALSE(blockInZshrc());
}

// Two switches given back to back, neither awaited before the next, as two
// quick clicks give them: the last one decides the flag, the stored choice
// and the files.
TEST_F(TerminalControlTest, TheLastOfTwoQuickSwitchesDecides) {
    core = launch();
    for (int round = 0; round < 20; ++round) {
        for (const bool last : {false, true}) {
            SCOPED_TRACE(testing::Message() << "round " << round << ", last " << last);
            auto first = inside().terminalControlSwitch().set(!last);
            auto second = inside().terminalControlSwitch().set(last);
            ASSERT_TRUE(runTask(std::move(first)));
            ASSERT_TRUE(runTask(std::move(second)));
            EXPECT_EQ(inside().terminalControlEnabled(), last);
            EXPECT_EQ(
                UserDefaults(file("defaults.json")).boolValue("vantle.terminalControlEnabled"),
                last);
            EXPECT_EQ(blockInZshrc(), last);
            EXPECT_EQ(hooksRegistered(), last);
        }
    }
}

TEST_F(TerminalControlTest, WhatCouldNotBeDoneShowsInTheStatus) {
    writeAll(file(".claude/settings.json"), "{ broken");
    core = launch();
    int changes = 0;
    QObject::connect(&inside().installers(), &TerminalControlInstallers::statusChanged,
                     [&] { ++changes; });
    ASSERT_TRUE(runTask(inside().terminalControlSwitch().set(true)));
    EXPECT_TRUE(inside().terminalControlEnabled());
    EXPECT_TRUE(inside().installers().status().contains("settings.json"))
        << inside().installers().status().toStdString();
    EXPECT_EQ(readAll(file(".claude/settings.json")), "{ broken");
    // Mended by the user, the next run clears the line.
    writeAll(file(".claude/settings.json"), "{}");
    ASSERT_TRUE(runTask(inside().terminalControlSwitch().set(true)));
    EXPECT_EQ(inside().installers().status(), "");
    EXPECT_EQ(changes, 2);
}

} // namespace
} // namespace vantle::test
