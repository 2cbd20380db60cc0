// Start-up, the periodic loops on the manual clock, the session events and stop().
#include "core_fixture.h"
#include "support/platform/memory_secret_store.h"

#include "support/test_relay.h"

#include <QJsonArray>

#include <cstdio>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class LifecycleTest : public CoreTest {
protected:
    void adjust(AgentCore::Options& options) override {
        options.stateEngine = engine;
        options.deviceRegistry = devices;
    }

    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(waitUntil([&] { return inside().sessionRegistry().hasScanned(); }));
        settle();
        idle = clock.pendingSleepers();
    }

    // Lets every task run until it waits on the clock again: no scan pass
    // under way (its work may be on other threads) and the sleepers steady.
    void settle() {
        int last = -1;
        for (int i = 0; i < 50; ++i) {
            waitUntil([&] { return !inside().sessionRegistry().isRefreshing(); });
            waitUntil([] { return false; }, 2ms);
            const int now = clock.pendingSleepers();
            if (now == last && !inside().sessionRegistry().isRefreshing())
                return;
            last = now;
        }
    }

    // Moves the clock on in small steps, letting the tasks run in between.
    void run(Duration total, Duration step = 50ms) {
        for (Duration done{0}; done < total; done += step) {
            clock.advance(std::min(step, total - done));
            settle();
        }
    }

    int scans() const { return scripts.agents->scans; }

    // Reads what arrived; how many of them were of `type`.
    int received(TestPhone& phone, const QString& type) {
        int count = 0;
        while (auto message = phone.next(20ms))
            if (message->type == type)
                ++count;
        return count;
    }

    int idle = 0;
    std::shared_ptr<CountingStateEngine> engine = std::make_shared<CountingStateEngine>();
    std::shared_ptr<CountingDeviceRegistry> devices = std::make_shared<CountingDeviceRegistry>();
};

TEST_F(LifecycleTest, StartUpRescansThenScansByTheDeviceCount) {
    const int base = scans();
    // Rescans 0.4, 1.0, 2.0 and 3.5 s apart, each after the previous one ended.
    const struct {
        Duration wait;
        int scansAfter;
    } steps[] = {{399ms, 0}, {1ms, 1},    {999ms, 1}, {1ms, 2},   {1999ms, 2},
                 {1ms, 3},   {3499ms, 3}, {1ms, 4},   {3000ms, 4}};
    for (const auto& step : steps) {
        run(step.wait, std::min<Duration>(step.wait, 100ms));
        EXPECT_EQ(scans() - base, step.scansAfter) << "after " << step.wait.count() << " ms";
    }
    // No phone: the loop's own scans are 10 s apart (the first one came at start).
    run(100ms);
    EXPECT_EQ(scans() - base, 5);

    // A phone counts from the next scan on: every 2 s.
    inside().setConnectedDevices(1);
    run(10s, 100ms);
    EXPECT_EQ(scans() - base, 6);
    run(2s, 100ms);
    EXPECT_EQ(scans() - base, 7);
    inside().setConnectedDevices(0);
    run(2s, 100ms);
    EXPECT_EQ(scans() - base, 8);
    run(9900ms, 100ms);
    EXPECT_EQ(scans() - base, 8);
    run(100ms);
    EXPECT_EQ(scans() - base, 9);
}

TEST_F(LifecycleTest, HeartbeatBroadcastsTheListOnlyWhileAPhoneIsConnected) {
    auto phone = pairedPhone();
    run(7s, 100ms); // past the start-up rescans
    received(*phone, "session_list");
    run(3s, 100ms); // the heartbeat at 10 s
    EXPECT_EQ(received(*phone, "session_list"), 1);

    // Still authenticated, but counted as gone: nothing.
    inside().setConnectedDevices(0);
    run(5s, 100ms);
    EXPECT_EQ(received(*phone, "session_list"), 0);
    inside().setConnectedDevices(1);
    run(5s, 100ms);
    EXPECT_EQ(received(*phone, "session_list"), 1);
}

TEST_F(LifecycleTest, SessionEventsReachThePhones) {
    auto phone = pairedPhone();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    const AgentSession* session = addSession(agentReport(4242, "found", "/work/project"));
    ASSERT_TRUE(session);
    const auto update = phone->waitFor("session_update");
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(update);
    const QJsonArray sessions = update->payload.value("sessions").toArray();
    ASSERT_EQ(sessions.size(), 1);
    EXPECT_EQ(sessions.at(0).toObject().value("stableKey").toString(), "found");
    EXPECT_NE(log.find("[scan] + claude pid=4242 tty= cwd=/work/project kind=claudeCode\n"),
              std::string::npos)
        << log;
    EXPECT_TRUE(watcher->watchedPaths.contains("/work/project"));

    // An abnormal end: the list that follows leaves the session out.
    auto shared = inside().sessionRegistry().session(session->id());
    shared->setState(SessionState::exited);
    inside().sessionRegistry().onSessionEndedAbnormally(shared);
    const auto list = phone->waitFor("session_list");
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->payload.value("sessions").toArray().isEmpty());

    AgentSystemMetrics sample;
    sample.memory.usedBytes = 8LL << 30;
    sample.memory.totalBytes = 16LL << 30;
    sample.disk.readBytesPerSec = 1 << 20;
    inside().systemMonitor().onMetrics(sample);
    const auto metrics = phone->waitFor("system_metrics");
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->payload.value("memoryUsedGB").toDouble(), 8.0);
    EXPECT_EQ(metrics->payload.value("memoryTotalGB").toDouble(), 16.0);
    EXPECT_EQ(metrics->payload.value("diskReadMBs").toDouble(), 1.0);
}

TEST_F(LifecycleTest, StopEndsTheServerAndTheLoopsOfRegistryAndMonitor) {
    auto phone = pairedPhone();
    EXPECT_TRUE(inside().sessionRegistry().isScanLoopRunning());
    EXPECT_TRUE(monitor->sampling);
    runTask(core->stop());
    EXPECT_FALSE(inside().isRunning());
    EXPECT_FALSE(inside().sessionRegistry().isScanLoopRunning());
    EXPECT_FALSE(monitor->sampling);
    EXPECT_TRUE(waitUntil([&] { return !phone->isConnected(); }));
    EXPECT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));
}

TEST(RelaySettingTest, OnlyAStoredFalseKeepsTheRelayDown) {
    struct Case {
        const char* name;
        std::function<void(UserDefaults&)> store;
        bool connects;
    };
    const Case cases[] = {
        {"false", [](UserDefaults& d) { d.setBool("relayEnabled", false); }, false},
        {"text", [](UserDefaults& d) { d.setString("relayEnabled", "no"); }, true},
        {"absent", [](UserDefaults&) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedHome home;
        TestRelay relay;
        auto defaults = std::make_shared<UserDefaults>();
        defaults->setString("relayWSURL", relay.url().toString());
        c.store(*defaults);
        PairingStore store;
        AgentCore::Options options;
        options.defaults = defaults;
        options.localPort = 0;
        options.secrets = std::make_shared<MemorySecretStore>();
        options.pairingStore = &store;
        options.discoverySources = ScriptedSources().sources();
        options.installers = std::make_shared<NullTerminalControlInstallers>();
        AgentCore core(std::move(options));
        AgentCoreTestAccess inside(core);
        ASSERT_TRUE(waitUntil([&] { return inside.localServer().isListening(); }));
        EXPECT_EQ(inside.relayConnection().running, c.connects);
        if (c.connects) {
            EXPECT_TRUE(waitUntil([&] { return relay.macConnected(); }));
            EXPECT_EQ(inside.relayConnection().roomName, RelayConnection::room(store.code()));
        } else {
            waitUntil([] { return false; }, 200ms);
            EXPECT_EQ(relay.macConnections, 0);
        }
    }
}

} // namespace

TEST_F(LifecycleTest, AfterStopNoLoopOfTheCoreWaitsOn) {
    auto phone = pairedPhone();
    // Every loop has run at least once: the state tick, the screen poll (a
    // phone is connected), the heartbeat, the start-up rescans, the scan loop
    // and the device record.
    run(AgentCoreTestAccess::kHeartbeatPeriod + 100ms);
    ASSERT_GT(engine->hookPasses, 0);
    ASSERT_GT(engine->screenPasses, 0);
    ASSERT_GT(devices->publishes, 0);
    ASSERT_GT(received(*phone, "session_list"), 0);
    ASSERT_GT(clock.pendingSleepers(), 0);

    runTask(core->stop());
    settle();
    EXPECT_EQ(clock.pendingSleepers(), 0);
    const int hookPasses = engine->hookPasses;
    const int screenPasses = engine->screenPasses;
    const int publishes = devices->publishes;
    const int scansAtStop = scans();
    // Time goes on past every period and nothing of the core wakes up again.
    run(AgentCoreTestAccess::kIdentityPublishPeriod + 1s, 5s);
    EXPECT_EQ(clock.pendingSleepers(), 0);
    EXPECT_EQ(engine->hookPasses, hookPasses);
    EXPECT_EQ(engine->screenPasses, screenPasses);
    EXPECT_EQ(devices->publishes, publishes);
    EXPECT_EQ(scans(), scansAtStop);
}

// A registry whose database cannot be reached (this system's own) gets no loop.
class UnpublishableLifecycleTest : public LifecycleTest {
protected:
    void SetUp() override {
        devices->publishable = false;
        LifecycleTest::SetUp();
    }
};

TEST_F(UnpublishableLifecycleTest, NoDeviceRecordLoopRunsWhereTheDatabaseIsUnavailable) {
    run(AgentCoreTestAccess::kIdentityPublishPeriod + 1s, 5s);
    EXPECT_EQ(devices->publishes, 0);
}

TEST(SessionFoundLineTest, PercentSignsInNamesAndFoldersArePrintedAsTheyAre) {
    ProcessInfo info = agentReport(7, "key", "/work/%1 and %2");
    info.name = "a%3b";
    const AgentSession session(info, false);
    EXPECT_EQ(AgentCoreTestAccess::sessionFoundLine(session),
              "[scan] + a%3b pid=7 tty= cwd=/work/%1 and %2 kind=claudeCode");
}
