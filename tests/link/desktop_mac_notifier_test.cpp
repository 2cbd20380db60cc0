// The notifier against a stand-in notification service on a private bus.
#include "link/desktop_mac_notifier.h"

#include "platform/linux/desktop_notifications_linux.h"

#include "support/coro_test.h"
#include "support/private_bus.h"

#include <QDBusMessage>
#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::test;

class MacNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(offer(services, "org.freedesktop.Notifications",
                          "/org/freedesktop/Notifications", &service));
        runTask(notifier.setUpNow(agent()));
    }

    // The core's side: its pending pairings, and what was approved or denied.
    MacNotifier::Agent agent() {
        return {[this] { return pending; },
                [this](const PendingPairing& p) {
                    answers.append({p.deviceID, true});
                },
                [this](const PendingPairing& p) {
                    answers.append({p.deviceID, false});
                }};
    }
    PendingPairing pendingFor(const QUuid& device) {
        const PendingPairing entry{QUuid::createUuid(), QUuid::createUuid(), device, "Pixel"};
        pending.append(entry);
        return entry;
    }

    // Shows a pairing request whose user info names `device`.
    quint32 postPairing(const QVariant& device) {
        QVariantMap info;
        if (device.isValid())
            info.insert("deviceID", device);
        return runTask(notifier.post("PAIRING_REQUEST", "Pair?", "Pixel", info))
            .value_or(std::nullopt)
            .value_or(0);
    }
    // Lets queued answers arrive.
    void settle() { QCoreApplication::processEvents(QEventLoop::AllEvents, 100); }

    PrivateBus bus;
    QDBusConnection services = bus.connect("services");
    QDBusConnection client = bus.connect("client");
    FakeNotifications service{services};
    DesktopMacNotifier notifier{std::make_shared<FreedesktopNotifications>(client)};
    QList<PendingPairing> pending;
    QList<QPair<QUuid, bool>> answers;
};

TEST_F(MacNotifierTest, SetUpRegistersOneCategoryAndAsksOnce) {
    EXPECT_EQ(service.capabilityRequests, 1);
    ASSERT_EQ(notifier.categories().size(), 1);
    const auto& category = notifier.categories()[0];
    EXPECT_EQ(category.identifier, "PAIRING_REQUEST");
    ASSERT_EQ(category.actions.size(), 2);
    EXPECT_EQ(category.actions[0].identifier, "PAIR_APPROVE");
    EXPECT_EQ(category.actions[0].title, "Approve");
    EXPECT_EQ(category.actions[1].identifier, "PAIR_DENY");
    EXPECT_EQ(category.actions[1].title, "Deny");

    // The next launch replaces the category rather than adding one.
    notifier.setUp(agent());
    EXPECT_TRUE(waitUntil([&] { return service.capabilityRequests == 2; }));
    EXPECT_EQ(notifier.categories().size(), 1);

    ASSERT_NE(postPairing(QUuid::createUuid().toString()), 0u);
    ASSERT_EQ(service.shown.size(), 1u);
    EXPECT_EQ(service.shown[0].actions,
              (QStringList{"PAIR_APPROVE", "Approve", "PAIR_DENY", "Deny"}));
}

TEST_F(MacNotifierTest, ButtonsAnswerForThePhoneTheNotificationNames) {
    const QUuid device = QUuid::createUuid();
    pendingFor(QUuid::createUuid());
    pendingFor(device);
    const quint32 approve = postPairing(device.toString(QUuid::WithoutBraces).toLower());
    const quint32 deny = postPairing(device.toString(QUuid::WithoutBraces).toUpper());
    service.press(approve, "PAIR_APPROVE");
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0], qMakePair(device, true));
    service.press(deny, "PAIR_DENY");
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], qMakePair(device, false));
}

TEST_F(MacNotifierTest, ResponsesThatNameNoPhoneOrPressNoButtonDoNothing) {
    struct Case {
        const char* intended;
        QVariant device;
        QString action;
    };
    const Case cases[] = {
        {"no device id", QVariant(), "PAIR_APPROVE"},
        {"a number instead of text", QVariant(42), "PAIR_APPROVE"},
        {"text that is no UUID", QVariant("phone-1"), "PAIR_APPROVE"},
        {"the notification itself clicked",
         QVariant(pendingFor(QUuid::createUuid()).deviceID.toString()), "default"},
        {"a phone with no pending pairing", QVariant(QUuid::createUuid().toString()),
         "PAIR_APPROVE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        service.press(postPairing(c.device), c.action);
        settle();
    }
    // A notification we never showed.
    service.press(9999, "PAIR_APPROVE");
    settle();
    EXPECT_TRUE(answers.isEmpty());
}

TEST_F(MacNotifierTest, OnlyTheNotificationServiceCanPressAButton) {
    const QUuid device = pendingFor(QUuid::createUuid()).deviceID;
    const quint32 id = postPairing(device.toString());
    QDBusConnection intruder = bus.connect("intruder");
    QDBusMessage forged = QDBusMessage::createSignal(
        "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "ActionInvoked");
    forged << id << QStringLiteral("PAIR_APPROVE");
    intruder.send(forged);
    settle();
    // The service's own press of Deny is the only answer.
    service.press(id, "PAIR_DENY");
    ASSERT_TRUE(waitUntil([&] { return !answers.isEmpty(); }));
    settle();
    EXPECT_EQ(answers, (QList<QPair<QUuid, bool>>{{device, false}}));
}

TEST(MacNotifierWithoutServiceTest, SetUpWithoutAServiceFailsQuietly) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    DesktopMacNotifier notifier(std::make_shared<FreedesktopNotifications>(bus.connect("lonely")));
    EXPECT_TRUE(runTask(notifier.setUpNow({})));
    EXPECT_EQ(notifier.categories().size(), 1);
    const auto shown = runTask(notifier.post("PAIRING_REQUEST", "t", "b", {}));
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->has_value());
}

} // namespace
} // namespace vantle
