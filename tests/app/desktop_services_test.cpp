// The core with the desktop's notifications as its notifier, on a private bus
// with a stand-in notification service.
#include "agent_core_test_access.h"
#include "app/agent_core.h"
#include "services/desktop_pairing_notifier.h"
#include "link/pairing_store.h"
#include "runtime/clock.h"
#include "platform/linux/desktop_notifications_linux.h"
#include "support/platform/memory_secret_store.h"

#include "support/coro_test.h"
#include "support/private_bus.h"
#include "support/scripted_sources.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::test;

TEST(DesktopServicesTest, ApproveOnANotificationApprovesThatPendingPairing) {
    ScopedHome home;
    ManualClock clock;
    ScopedClock useClock(clock);
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection services = bus.connect("services");
    FakeNotifications service(services);
    ASSERT_TRUE(offer(services, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                      &service));

    ScriptedSources scripts;
    PairingStore store;
    const auto notifier = std::make_shared<DesktopPairingNotifier>(
        std::make_shared<FreedesktopNotifications>(bus.connect("core")));
    AgentCore::Options options;
    options.localPort = 0;
    options.secrets = std::make_shared<MemorySecretStore>();
    options.pairingStore = &store;
    options.discoverySources = scripts.sources();
    options.notifier = notifier;
    AgentCore core(std::move(options));
    AgentCoreTestAccess inside(core);
    // Start-up sets the notifier up, which asks the service once.
    ASSERT_TRUE(waitUntil([&] { return service.capabilityRequests == 1; }));

    const PendingPairing other{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(),
                               "Other"};
    const PendingPairing asked{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(),
                               "Pixel"};
    inside.pendingPairings.edit([&](auto& pending) { pending << other << asked; });
    QVariantMap info;
    info.insert("requestID", asked.id.toString(QUuid::WithoutBraces));
    const auto id = runTask(notifier->post("PAIRING_REQUEST", "Pair Pixel?", "", info));
    ASSERT_TRUE(id && *id);
    // The desktop shows it with the app's icon and knows its entry.
    ASSERT_EQ(service.shown.size(), 1u);
    EXPECT_EQ(service.shown[0].icon, "app.vantle.agent");
    EXPECT_EQ(service.shown[0].desktopEntry, "app.vantle.agent");

    service.press(**id, "PAIR_APPROVE");
    ASSERT_TRUE(waitUntil([&] { return store.pairedDevices.contains(asked.deviceID); }));
    EXPECT_EQ(inside.pendingPairings(), QList<PendingPairing>{other});
    EXPECT_FALSE(store.pairedDevices.contains(other.deviceID));
}

} // namespace
} // namespace vantle
