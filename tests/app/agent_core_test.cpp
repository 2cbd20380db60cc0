#include "agent_core_test_access.h"
#include "app/agent_core.h"
#include "platform/quit_signals.h"

#include "appinfo/user_defaults.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

using namespace vantle;

namespace {

class AgentCoreTest : public test::TempHomeTest {};

} // namespace

TEST_F(AgentCoreTest, StartsFromDefaultsWhenNothingIsStored) {
    AgentCore core;
    AgentCoreTestAccess inside(core);
    EXPECT_FALSE(inside.terminalControlEnabled());
    EXPECT_EQ(inside.pushToken(), std::nullopt);
    EXPECT_EQ(inside.pushEnv(), "production");
    EXPECT_EQ(inside.pushTopic(), "");
    EXPECT_FALSE(inside.isRunning());
    EXPECT_EQ(inside.connectedDevices(), 0);
    EXPECT_FALSE(inside.relayClientID().isNull());
    EXPECT_EQ(inside.relayClientID().version(), QUuid::Random);
}

TEST_F(AgentCoreTest, ReadsStoredDefaultsOfTheRightTypeOnly) {
    {
        UserDefaults defaults;
        defaults.setBool("vantle.terminalControlEnabled", true);
        defaults.setString("push.token", "abc");
        defaults.setString("push.env", "development");
        defaults.setBool("push.topic", true); // wrong type reads as absent
    }
    AgentCore core;
    AgentCoreTestAccess inside(core);
    EXPECT_TRUE(inside.terminalControlEnabled());
    EXPECT_EQ(inside.pushToken(), "abc");
    EXPECT_EQ(inside.pushEnv(), "development");
    EXPECT_EQ(inside.pushTopic(), "");
}

TEST_F(AgentCoreTest, StartsItselfFromTheEventLoopAndCreatesTheEventsFolder) {
    AgentCore core;
    AgentCoreTestAccess inside(core);
    EXPECT_FALSE(inside.isRunning()) << "start waits for the current main-thread work";
    ASSERT_TRUE(test::waitUntil([&] { return inside.isRunning(); }));
    EXPECT_TRUE(test::waitUntil([&] { return QDir(home.path() + "/.vantle/events").exists(); }));
}

TEST_F(AgentCoreTest, AssignmentsNotifyOnlyOnChangeAndEditsAlways) {
    AgentCore core;
    AgentCoreTestAccess inside(core);
    QSignalSpy spy(&core, &AgentCore::changed);
    inside.lastError.set(std::nullopt);
    inside.pushEnv.set("production");
    EXPECT_EQ(spy.count(), 0);
    inside.lastError.set(QStringLiteral("Server failed to start: busy"));
    EXPECT_EQ(spy.count(), 1);
    inside.authenticatedClients.edit([](auto& clients) { clients.remove(QUuid()); });
    EXPECT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).value<AgentCore::Field>(), AgentCore::Field::authenticatedClients);
}

TEST_F(AgentCoreTest, DeviceCountNeverGoesBelowZeroAndIsReadableAnywhere) {
    AgentCore core;
    AgentCoreTestAccess inside(core);
    inside.setConnectedDevices(2);
    EXPECT_EQ(inside.connectedDevicesCount(), 2);
    inside.setConnectedDevices(-1);
    EXPECT_EQ(inside.connectedDevices(), 0);
    EXPECT_EQ(inside.connectedDevicesCount(), 0);
}

// Run in a child process by the test below: prints this process's relay id.
TEST(RelayClientIdPrinter, Print) {
    if (qEnvironmentVariableIsEmpty("VANTLE_TEST_PRINT_RELAY_ID"))
        GTEST_SKIP() << "runs only as the child of RelayClientIdDiffersBetweenProcesses";
    test::ScopedHome home;
    AgentCore core;
    AgentCoreTestAccess inside(core);
    std::printf("relay-id:%s\n", qPrintable(inside.relayClientID().toString(QUuid::WithoutBraces)));
}

TEST_F(AgentCoreTest, RelayClientIdDiffersBetweenProcessesAndNeverChanges) {
    auto childId = [] {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VANTLE_TEST_PRINT_RELAY_ID", "1");
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {"--gtest_filter=RelayClientIdPrinter.Print"});
        EXPECT_TRUE(child.waitForFinished(30000));
        const QString out = QString::fromUtf8(child.readAllStandardOutput());
        const qsizetype at = out.indexOf("relay-id:");
        return at < 0 ? QUuid() : QUuid::fromString(out.mid(at + 9, 36));
    };
    const QUuid first = childId();
    const QUuid second = childId();
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    EXPECT_NE(first, second);

    AgentCore core;
    AgentCoreTestAccess inside(core);
    const QUuid mine = inside.relayClientID();
    ASSERT_TRUE(test::waitUntil([&] { return inside.isRunning(); }));
    EXPECT_EQ(inside.relayClientID(), mine);
    EXPECT_NE(mine, first);
}

TEST(BrokenPipeTest, WriteToAClosedSocketReturnsAnErrorInsteadOfEndingTheProcess) {
    std::signal(SIGPIPE, SIG_DFL);
    QuitSignals::ignoreBrokenPipe();
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    errno = 0;
    EXPECT_EQ(::write(pair[0], "x", 1), -1);
    EXPECT_EQ(errno, EPIPE);
    ::close(pair[0]);
}
