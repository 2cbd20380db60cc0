// The keep-awake controller: its rules against an in-memory double, then the
// whole road against stand-ins for logind, the screen saver and UPower on a
// private bus.
#include "services/keep_awake_controller.h"

#include "platform/linux/power_assertions_linux.h"
#include "runtime/clock.h"

#include "support/coro_test.h"
#include "support/platform/memory_power_assertions.h"
#include "support/private_bus.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::test;
using Mode = ArdentaController::Mode;
using Controller = KeepAwakeController;
using namespace std::chrono_literals;

class ArdentaTest : public TempHomeTest {
protected:
    std::unique_ptr<Controller> makeController() {
        auto controller = std::make_unique<Controller>(defaults, power);
        controller->onChange = [this] { ++changes; };
        return controller;
    }
    // A fresh read of the defaults file, as the next launch sees it.
    UserDefaults stored() const { return UserDefaults(defaults->path()); }

    ManualClock clock;
    ScopedClock useClock{clock};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>(home.file("defaults.json"));
    std::shared_ptr<MemoryPowerAssertions> power = std::make_shared<MemoryPowerAssertions>();
    int changes = 0;
};

TEST_F(ArdentaTest, EnableRequestsBecomeTheirModes) {
    struct Case {
        const char* intended;
        Mode mode;
        std::optional<double> duration;
        bool display;
        Mode expected;
        std::optional<qint64> durationSeconds;
    };
    const Case cases[] = {
        {"indefinite", Mode::indefinite, std::nullopt, false, Mode::indefinite, std::nullopt},
        {"off keeps awake without limit", Mode::off, std::nullopt, false, Mode::indefinite,
         std::nullopt},
        {"timed without duration", Mode::timed, std::nullopt, false, Mode::indefinite,
         std::nullopt},
        {"timed for 0 s", Mode::timed, 0.0, false, Mode::indefinite, std::nullopt},
        {"timed for a negative time", Mode::timed, -5.0, false, Mode::indefinite, std::nullopt},
        {"timed 90 s", Mode::timed, 90.0, false, Mode::timed, 90},
        {"halves round away from zero", Mode::timed, 89.5, true, Mode::timed, 90},
        {"below a half rounds down", Mode::timed, 89.4, true, Mode::timed, 89},
        {"an indefinite duration is dropped", Mode::indefinite, 30.0, true, Mode::indefinite,
         std::nullopt},
    };
    auto controller = makeController();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        const int before = changes;
        runTask(controller->enable(c.mode, c.duration, c.display));
        EXPECT_EQ(changes, before + 1);
        EXPECT_EQ(controller->mode(), c.expected);
        EXPECT_EQ(controller->durationSeconds(), c.durationSeconds);
        EXPECT_EQ(controller->keepDisplayAwake(), c.display);
        // One assertion at a time, of the kind asked for.
        ASSERT_EQ(power->held.size(), 1);
        EXPECT_EQ(power->held.first(), c.display
                                           ? PowerAssertions::Kind::preventUserIdleDisplaySleep
                                           : PowerAssertions::Kind::preventUserIdleSystemSleep);
        EXPECT_EQ(controller->assertionID(), power->held.firstKey());

        const UserDefaults saved = stored();
        EXPECT_EQ(saved.string("ardenta.mode"), Controller::modeName(c.expected));
        EXPECT_EQ(saved.boolValue("ardenta.keepDisplayAwake"), c.display);
        if (c.expected == Mode::timed) {
            const QDateTime end = clock.now().addMSecs(qint64(*c.duration * 1000));
            EXPECT_EQ(controller->expiresAt(), end);
            EXPECT_EQ(saved.number("ardenta.expiresAt"), end.toMSecsSinceEpoch() / 1000.0);
        } else {
            EXPECT_FALSE(controller->expiresAt());
            EXPECT_FALSE(saved.contains("ardenta.expiresAt"));
        }
    }
}

TEST_F(ArdentaTest, TimedEndsByItselfAndOnlyTheLatestExpiryCounts) {
    auto controller = makeController();
    runTask(controller->enable(Mode::timed, 10.0, false));
    clock.advance(5s);
    // Enabling again replaces the first expiry.
    runTask(controller->enable(Mode::timed, 60.0, true));
    clock.advance(10s);
    EXPECT_EQ(controller->mode(), Mode::timed);
    EXPECT_EQ(changes, 2);

    clock.advance(49s);
    EXPECT_EQ(controller->mode(), Mode::timed);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return controller->mode() == Mode::off; }));
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(power->held.isEmpty());
    EXPECT_FALSE(controller->keepDisplayAwake());
    EXPECT_FALSE(stored().contains("ardenta.mode"));
    EXPECT_FALSE(stored().contains("ardenta.keepDisplayAwake"));
    const auto state = runTask(controller->snapshot());
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->active);
    EXPECT_EQ(state->mode, "off");
}

TEST_F(ArdentaTest, DisableAndAFailedAssertionEndFullyOff) {
    auto controller = makeController();
    runTask(controller->enable(Mode::timed, 90.0, true));
    runTask(controller->disable());
    EXPECT_EQ(controller->mode(), Mode::off);
    EXPECT_EQ(controller->assertionID(), 0u);
    EXPECT_TRUE(power->held.isEmpty());
    EXPECT_FALSE(controller->expiresAt());
    EXPECT_FALSE(controller->durationSeconds());
    EXPECT_FALSE(controller->keepDisplayAwake());
    for (const char* key : {"ardenta.mode", "ardenta.expiresAt", "ardenta.keepDisplayAwake"})
        EXPECT_FALSE(stored().contains(key)) << key;
    EXPECT_EQ(changes, 2);
    clock.advance(100s); // the cancelled expiry does nothing
    EXPECT_EQ(changes, 2);

    runTask(controller->enable(Mode::indefinite, std::nullopt, false));
    power->failCreate = true;
    testing::internal::CaptureStderr();
    runTask(controller->enable(Mode::timed, 30.0, false));
    EXPECT_EQ(controller->mode(), Mode::off);
    EXPECT_TRUE(power->held.isEmpty()); // the old assertion went too
    EXPECT_FALSE(stored().contains("ardenta.mode"));
    EXPECT_EQ(changes, 4);
    // The cause is said once, and again only when it changes.
    runTask(controller->enable(Mode::indefinite, std::nullopt, false));
    power->refusal = "logind did not hold off idle sleep (Access denied)";
    runTask(controller->enable(Mode::indefinite, std::nullopt, false));
    runTask(controller->enable(Mode::indefinite, std::nullopt, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "vantle-agent: cannot keep this computer awake: no power service answers\n"
              "vantle-agent: cannot keep this computer awake: logind did not hold off idle sleep "
              "(Access denied)\n");
    // The window reads why, until a try succeeds.
    EXPECT_EQ(controller->refusal(), "logind did not hold off idle sleep (Access denied)");
    power->failCreate = false;
    runTask(controller->enable(Mode::indefinite, std::nullopt, false));
    EXPECT_EQ(controller->refusal(), "");
}

TEST_F(ArdentaTest, OperationsRunOneAtATimeInTheOrderAsked) {
    auto controller = makeController();
    // Not awaited one by one: each waits for the one before.
    auto enabling = controller->enable(Mode::timed, 30.0, true);
    auto disabling = controller->disable();
    auto again = controller->enable(Mode::indefinite, std::nullopt, false);
    runTask(std::move(enabling));
    runTask(std::move(disabling));
    runTask(std::move(again));
    EXPECT_EQ(controller->mode(), Mode::indefinite);
    EXPECT_EQ(power->held.size(), 1);
    EXPECT_EQ(changes, 3);
}

TEST_F(ArdentaTest, RestoreTakesUpTheStoredChoice) {
    struct Case {
        const char* intended;
        std::optional<QString> mode;
        std::optional<double> secondsLeft; // absent: no stored end
        Mode expected;
        std::optional<qint64> durationSeconds;
        bool keysKept;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, Mode::off, std::nullopt, false},
        {"stored off", QString("off"), std::nullopt, Mode::off, std::nullopt, true},
        {"a mode of no name", QString("forever"), std::nullopt, Mode::off, std::nullopt, true},
        {"indefinite", QString("indefinite"), std::nullopt, Mode::indefinite, std::nullopt, true},
        {"timed with time left", QString("timed"), 89.6, Mode::timed, 90, true},
        {"timed with 1 s left", QString("timed"), 1.0, Mode::off, std::nullopt, false},
        {"timed after its end", QString("timed"), -30.0, Mode::off, std::nullopt, false},
        {"timed without an end", QString("timed"), std::nullopt, Mode::off, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        for (const char* key : {"ardenta.mode", "ardenta.expiresAt", "ardenta.keepDisplayAwake"})
            defaults->remove(key);
        const QDateTime end = clock.now().addMSecs(qint64(c.secondsLeft.value_or(0) * 1000));
        if (c.mode)
            defaults->setString("ardenta.mode", *c.mode);
        if (c.secondsLeft)
            defaults->setNumber("ardenta.expiresAt", end.toMSecsSinceEpoch() / 1000.0);
        defaults->setBool("ardenta.keepDisplayAwake", true);
        changes = 0;
        power->held.clear();

        auto controller = makeController();
        runTask(controller->restoreFromDefaults());
        EXPECT_EQ(controller->mode(), c.expected);
        EXPECT_EQ(controller->durationSeconds(), c.durationSeconds);
        EXPECT_EQ(stored().contains("ardenta.mode"), c.keysKept && c.mode.has_value());
        if (c.expected == Mode::off) {
            EXPECT_EQ(changes, 0);
            EXPECT_TRUE(power->held.isEmpty());
            continue;
        }
        EXPECT_EQ(changes, 1);
        EXPECT_TRUE(controller->keepDisplayAwake());
        if (c.expected == Mode::timed) {
            // The same end as before the restart, to the millisecond.
            EXPECT_LE(std::abs(controller->expiresAt()->msecsTo(end)), 1);
        }
    }
}

TEST_F(ArdentaTest, QuittingKeepsTheChoiceAndARefusedRestoreEndsFullyOff) {
    auto first = makeController();
    runTask(first->enable(Mode::timed, 600.0, false));
    runTask(first->releaseAssertions());
    EXPECT_TRUE(power->held.isEmpty());
    EXPECT_EQ(first->mode(), Mode::timed); // fields stay for the process's last moments
    clock.advance(700s);                   // the expiry was cancelled with the assertion
    EXPECT_EQ(first->mode(), Mode::timed);
    first.reset();

    // The next launch, with 100 s left, takes it up again.
    clock.setNow(clock.now().addSecs(-200));
    auto second = makeController();
    runTask(second->restoreFromDefaults());
    EXPECT_EQ(second->mode(), Mode::timed);
    EXPECT_EQ(second->durationSeconds(), 100);
    runTask(second->releaseAssertions());
    second.reset();

    // A launch whose assertion is refused is off as after a disable: the
    // stored keys no longer claim a mode that is not held.
    power->failCreate = true;
    changes = 0;
    auto third = makeController();
    runTask(third->restoreFromDefaults());
    EXPECT_EQ(third->mode(), Mode::off);
    EXPECT_EQ(changes, 1);
    for (const char* key : {"ardenta.mode", "ardenta.expiresAt", "ardenta.keepDisplayAwake"})
        EXPECT_FALSE(stored().contains(key)) << key;
}

TEST_F(ArdentaTest, SnapshotReportsTheFieldsAndTheBattery) {
    auto controller = makeController();
    power->onBattery = true;
    runTask(controller->enable(Mode::timed, 90.0, true));
    const auto state = runTask(controller->snapshot());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->active);
    EXPECT_EQ(state->mode, "timed");
    EXPECT_EQ(state->durationSeconds, 90);
    ASSERT_TRUE(state->expiresAt);
    EXPECT_EQ(state->expiresAt->secondsSince1970, clock.now().addSecs(90).toSecsSinceEpoch());
    EXPECT_TRUE(state->keepDisplayAwake);
    EXPECT_TRUE(state->onBattery);
}

// The whole road on the desktop's services.
class ArdentaOnBusTest : public ArdentaTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(offer(services, "org.freedesktop.login1", "/org/freedesktop/login1", &logind));
        ASSERT_TRUE(offer(services, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                          &screenSaver));
        ASSERT_TRUE(offer(services, "org.freedesktop.UPower", "/org/freedesktop/UPower", &upower));
        power.reset();
    }
    std::unique_ptr<Controller> makeBusController() {
        auto controller = std::make_unique<Controller>(
            defaults, std::make_shared<LinuxPowerAssertions>(client, client, home.path()));
        controller->onChange = [this] { ++changes; };
        return controller;
    }

    PrivateBus bus;
    QDBusConnection services = bus.connect("services");
    QDBusConnection client = bus.connect("client");
    FakeLogind logind;
    FakeScreenSaver screenSaver;
    FakeUPower upower;
};

TEST_F(ArdentaOnBusTest, KeepAwakeHoldsAndReleasesTheDesktopsInhibitors) {
    auto controller = makeBusController();
    runTask(controller->enable(Mode::indefinite, std::nullopt, false));
    EXPECT_EQ(logind.held(), 1);
    EXPECT_TRUE(screenSaver.active.isEmpty());

    // The display variant replaces it: the screen saver's cookie, and one
    // inhibitor of logind, never two.
    runTask(controller->enable(Mode::timed, 90.0, true));
    EXPECT_EQ(screenSaver.active.size(), 1);
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 1; }));
    upower.battery = true;
    const auto state = runTask(controller->snapshot());
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->onBattery);
    EXPECT_EQ(state->durationSeconds, 90);

    // The expiry gives both back and reports off.
    clock.advance(90s);
    ASSERT_TRUE(waitUntil([&] { return controller->mode() == Mode::off; }));
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 0 && screenSaver.active.isEmpty(); }));
    const auto after = runTask(controller->snapshot());
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->active);

    // Quit while on, relaunch: the keep-awake is taken up again.
    runTask(controller->enable(Mode::indefinite, std::nullopt, true));
    runTask(controller->releaseAssertions());
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 0 && screenSaver.active.isEmpty(); }));
    auto relaunched = makeBusController();
    runTask(relaunched->restoreFromDefaults());
    EXPECT_EQ(relaunched->mode(), Mode::indefinite);
    EXPECT_EQ(screenSaver.active.size(), 1);
    EXPECT_EQ(logind.held(), 1);
    runTask(relaunched->disable());
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 0 && screenSaver.active.isEmpty(); }));
}

// An operation waiting for its turn when the controller goes ends at once,
// touching nothing of it; the one under way gives back what it took.
TEST_F(ArdentaOnBusTest, OperationsWaitingForTheirTurnEndWhenTheControllerGoes) {
    auto controller = makeBusController();
    auto enabling = controller->enable(Mode::indefinite, std::nullopt, false); // asks logind
    auto disabling = controller->disable();
    auto asking = controller->snapshot();
    controller.reset();
    EXPECT_TRUE(runTask(std::move(disabling)));
    const auto state = runTask(std::move(asking));
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->active);
    EXPECT_TRUE(runTask(std::move(enabling)));
    EXPECT_TRUE(waitUntil([&] { return logind.held() == 0; }));
    EXPECT_EQ(changes, 0);
}

} // namespace
} // namespace vantle
