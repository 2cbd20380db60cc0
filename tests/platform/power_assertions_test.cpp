// Keep-awake assertions against stand-ins for logind, the screen saver and
// UPower on a private bus.
#include "platform/linux/power_assertions_linux.h"

#include "support/coro_test.h"
#include "support/private_bus.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::test;
using Kind = PowerAssertions::Kind;

const QString kName =
    QStringLiteral("Vantle Ardenta — keeping this computer reachable for your agents");

class PowerAssertionsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(bus.isRunning()) << "dbus-daemon did not start"; }

    void offerLogind() {
        ASSERT_TRUE(offer(services, "org.freedesktop.login1", "/org/freedesktop/login1", &logind));
    }
    void offerScreenSaver() {
        ASSERT_TRUE(offer(services, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          &screenSaver));
    }
    void offerUPower() {
        ASSERT_TRUE(offer(services, "org.freedesktop.UPower", "/org/freedesktop/UPower", &upower));
    }
    void supply(const QString& name, const QByteArray& uevent) {
        const QString folder = sysRoot.filePath("sys/class/power_supply/" + name);
        QDir().mkpath(folder);
        QFile file(folder + "/uevent");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(uevent);
    }
    quint32 create(Kind kind) { return runTask(power.create(kind, kName)).value_or(0); }

    PrivateBus bus;
    QDBusConnection services = bus.connect("services");
    QDBusConnection client = bus.connect("client");
    FakeLogind logind;
    FakeScreenSaver screenSaver;
    FakeUPower upower;
    QTemporaryDir sysRoot;
    LinuxPowerAssertions power{client, client, sysRoot.path()};
};

TEST_F(PowerAssertionsTest, SystemSleepIsAnIdleInhibitorHeldByItsDescriptor) {
    offerLogind();
    offerScreenSaver();
    const quint32 id = create(Kind::preventUserIdleSystemSleep);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(logind.calls.size(), 1u);
    EXPECT_EQ(logind.calls[0].what, "idle"); // a suspend the user asks for still happens
    EXPECT_EQ(logind.calls[0].mode, "block");
    EXPECT_EQ(logind.calls[0].why, kName);
    EXPECT_EQ(logind.held(), 1);
    EXPECT_TRUE(screenSaver.reasons.isEmpty());

    power.release(id);
    // The bus's own copies of the descriptor go away as its threads finish.
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 0; }));
    power.release(id); // a second release is ignored
}

TEST_F(PowerAssertionsTest, DisplaySleepAlsoHoldsTheScreenSaverAndReleasesBoth) {
    offerLogind();
    offerScreenSaver();
    const quint32 first = create(Kind::preventUserIdleDisplaySleep);
    const quint32 second = create(Kind::preventUserIdleSystemSleep);
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, first);
    EXPECT_EQ(screenSaver.reasons, QStringList{kName});
    EXPECT_EQ(screenSaver.active.size(), 1);
    EXPECT_EQ(logind.held(), 2);

    power.release(first);
    EXPECT_TRUE(waitUntil([&] { return screenSaver.active.isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 1; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(logind.held(), 1); // the other assertion keeps its own
}

TEST_F(PowerAssertionsTest, AnAssertionThatCannotBeTakenLeavesNothingHeld) {
    struct Case {
        const char* intended;
        bool logind, refuse, screenSaver;
        Kind kind;
        bool taken;
        const char* why; // the start of the refusal's words
    };
    const Case cases[] = {
        {"no logind", false, false, true, Kind::preventUserIdleSystemSleep, false,
         "logind did not hold off idle sleep ("},
        {"logind refuses", true, true, true, Kind::preventUserIdleSystemSleep, false,
         "logind did not hold off idle sleep ("},
        {"no screen saver for the display", true, false, false, Kind::preventUserIdleDisplaySleep,
         false, "the screen saver did not keep the display on ("},
        {"the screen saver alone keeps the display on", false, false, true,
         Kind::preventUserIdleDisplaySleep, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        QDBusConnection own = bus.connect(QString("services-") + c.intended);
        FakeLogind localLogind;
        FakeScreenSaver localScreenSaver;
        localLogind.refuse = c.refuse;
        if (c.logind) {
            ASSERT_TRUE(
                offer(own, "org.freedesktop.login1", "/org/freedesktop/login1", &localLogind));
        }
        if (c.screenSaver) {
            ASSERT_TRUE(offer(own, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                              &localScreenSaver));
        }
        const quint32 id = create(c.kind);
        EXPECT_EQ(id != 0, c.taken);
        if (!c.taken) {
            EXPECT_TRUE(waitUntil([&] { return localLogind.held() == 0; }));
            EXPECT_TRUE(power.whyRefused().startsWith(c.why)) << power.whyRefused().toStdString();
        }
        power.release(id);
        own.unregisterService("org.freedesktop.login1");
        own.unregisterService("org.freedesktop.ScreenSaver");
    }
}

TEST_F(PowerAssertionsTest, BatteryStateFromUPowerElseFromThePowerSupplies) {
    // No UPower: the supplies decide.
    EXPECT_EQ(runTask(power.isOnBattery()), false);
    supply("AC", "POWER_SUPPLY_TYPE=Mains\nPOWER_SUPPLY_ONLINE=0\n");
    supply("BAT0", "POWER_SUPPLY_TYPE=Battery\nPOWER_SUPPLY_STATUS=Discharging\n");
    EXPECT_EQ(runTask(power.isOnBattery()), true);

    // UPower, when it answers, wins over the files.
    offerUPower();
    upower.battery = false;
    EXPECT_EQ(runTask(power.isOnBattery()), false);
    upower.battery = true;
    EXPECT_EQ(runTask(power.isOnBattery()), true);
}

TEST(PowerAssertionsWithoutBusTest, NoBusTakesNothingAndReadsTheFiles) {
    QTemporaryDir root;
    QDBusConnection none("no-such-connection");
    LinuxPowerAssertions power(none, none, root.path());
    EXPECT_EQ(runTask(power.create(Kind::preventUserIdleSystemSleep, kName)), 0u);
    EXPECT_EQ(runTask(power.isOnBattery()), false);
}

} // namespace
} // namespace vantle
