// The notifier against a stand-in notification service on a private bus.
#include "services/desktop_pairing_notifier.h"

#include "link/phone_name.h"
#include "runtime/detached_tasks.h"
#include "platform/linux/desktop_notifications_linux.h"

#include "support/coro_test.h"
#include "support/private_bus.h"

#include <QDBusMessage>
#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::test;

class PairingNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bus.isRunning());
        ASSERT_TRUE(offer(services, "org.freedesktop.Notifications",
                          "/org/freedesktop/Notifications", &service));
        runTask(notifier.setUpNow(agent()));
    }

    // The core's side: its pending pairings, and which request was approved
    // or denied.
    PairingNotifier::Agent agent() {
        return {[this] { return pending; },
                [this](const PendingPairing& p) {
                    answers.append({p.id, true});
                },
                [this](const PendingPairing& p) {
                    answers.append({p.id, false});
                }};
    }
    PendingPairing pendingFor(const QUuid& device, const QString& name = "Pixel") {
        const PendingPairing entry{
            QUuid::createUuid(), QUuid::createUuid(), device, name, QByteArray(32, 'k'), "abcde"};
        pending.append(entry);
        return entry;
    }

    // Shows a pairing request whose user info names `request`.
    quint32 postPairing(const QVariant& request) {
        QVariantMap info;
        if (request.isValid())
            info.insert("requestID", request);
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
    DesktopPairingNotifier notifier{std::make_shared<FreedesktopNotifications>(client)};
    QList<PendingPairing> pending;
    QList<QPair<QUuid, bool>> answers;
};

TEST_F(PairingNotifierTest, SetUpRegistersOneCategoryAndAsksOnce) {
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

// Two requests under one device id (another phone can copy it): a button
// answers the request its notification was shown for, not the first match.
TEST_F(PairingNotifierTest, ButtonsAnswerForTheRequestTheNotificationNames) {
    const QUuid device = QUuid::createUuid();
    pendingFor(device);
    const QUuid asked = pendingFor(device).id;
    const quint32 approve = postPairing(asked.toString(QUuid::WithoutBraces).toLower());
    const quint32 deny = postPairing(asked.toString(QUuid::WithoutBraces).toUpper());
    service.press(approve, "PAIR_APPROVE");
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 1; }));
    EXPECT_EQ(answers[0], qMakePair(asked, true));
    service.press(deny, "PAIR_DENY");
    ASSERT_TRUE(waitUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[1], qMakePair(asked, false));
}

TEST_F(PairingNotifierTest, ResponsesThatNameNoPhoneOrPressNoButtonDoNothing) {
    struct Case {
        const char* intended;
        QVariant device;
        QString action;
    };
    const Case cases[] = {
        {"no request id", QVariant(), "PAIR_APPROVE"},
        {"a number instead of text", QVariant(42), "PAIR_APPROVE"},
        {"text that is no UUID", QVariant("phone-1"), "PAIR_APPROVE"},
        {"the notification itself clicked", QVariant(pendingFor(QUuid::createUuid()).id.toString()),
         "default"},
        {"a request that is not pending", QVariant(QUuid::createUuid().toString()), "PAIR_APPROVE"},
        {"the device id of a pending request",
         QVariant(pendingFor(QUuid::createUuid()).deviceID.toString()), "PAIR_APPROVE"},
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

TEST_F(PairingNotifierTest, OnlyTheNotificationServiceCanPressAButton) {
    const QUuid request = pendingFor(QUuid::createUuid()).id;
    const quint32 id = postPairing(request.toString());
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
    EXPECT_EQ(answers, (QList<QPair<QUuid, bool>>{{request, false}}));
}

// A phone's name is its own words: drawn as text wherever the service would
// read markup, passed as it is where it would not.
TEST(PairingNotifierBodyTest, APhonesNameReachesTheServiceAsPlainText) {
    const QString name = QStringLiteral("<b>Bold</b> <a href=\"https://x.example\">link</a> & co");
    struct Case {
        const char* intended;
        QStringList capabilities;
        QString expectedName;
    };
    const Case cases[] = {
        {"a service that reads markup",
         {"actions", "body", "body-markup", "body-hyperlinks"},
         quotedPhoneName(name).toHtmlEscaped()},
        {"a service that shows text as it is", {"actions", "body"}, quotedPhoneName(name)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        PrivateBus bus;
        ASSERT_TRUE(bus.isRunning());
        QDBusConnection services = bus.connect("services");
        FakeNotifications service{services};
        service.capabilities = c.capabilities;
        ASSERT_TRUE(offer(services, "org.freedesktop.Notifications",
                          "/org/freedesktop/Notifications", &service));
        DesktopPairingNotifier notifier{
            std::make_shared<FreedesktopNotifications>(bus.connect("client"))};
        runTask(notifier.setUpNow({}));
        const PendingPairing request{QUuid::createUuid(), QUuid::createUuid(),
                                     QUuid::createUuid(), name,
                                     QByteArray(32, 'k'), "q7mza"};
        notifier.announcePairingRequest(request);
        ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 1; }));
        const QString body = service.shown[0].body;
        EXPECT_TRUE(body.contains(c.expectedName)) << body.toStdString();
        EXPECT_TRUE(body.contains("q7mza")) << "the tag tells the phone apart";
        EXPECT_FALSE(body.contains("<b>") && c.capabilities.contains("body-markup"));
    }
}

// The notification says where the phone asked from, with the mark of a
// request held while many wrong codes came in, in the words the README gives.
TEST(PairingNotifierBodyTest, TheBodySaysWhereThePhoneAsked) {
    struct Case {
        PendingPairing::Asked asked;
        const char* where;
    };
    for (const Case c :
         {Case{PendingPairing::Asked::throughRelay, "asks to pair through the relay."},
          Case{PendingPairing::Asked::whileGuessed,
               "asks to pair on the local network, where many wrong codes came lately."}}) {
        PendingPairing request{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(), "Ana",
                               QByteArray(32, 'k'), "q7mza-bbbbb"};
        request.asked = c.asked;
        const QString body = DesktopPairingNotifier::requestBody(request);
        EXPECT_TRUE(body.contains(c.where)) << body.toStdString();
    }
}

// However a request ends, its notification is closed: once shown, and also
// when it ends while the notification is still on its way.
TEST_F(PairingNotifierTest, AnEndedRequestsNotificationIsClosed) {
    const PendingPairing shown = pendingFor(QUuid::createUuid());
    notifier.announcePairingRequest(shown);
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 1; }));
    const uint shownID = service.shown[0].id;
    // Settled on the notifier's side before it is withdrawn.
    ASSERT_TRUE(waitUntil([&] { return DetachedTasks::running() == 0; }));
    notifier.withdrawPairingRequest(shown.id);
    ASSERT_TRUE(waitUntil([&] { return service.closed.size() == 1; }));
    EXPECT_EQ(service.closed[0], shownID);
    // Its buttons no longer act.
    service.press(shownID, "PAIR_APPROVE");
    settle();
    EXPECT_TRUE(answers.isEmpty());

    const PendingPairing hasty = pendingFor(QUuid::createUuid());
    notifier.announcePairingRequest(hasty);
    notifier.withdrawPairingRequest(hasty.id);
    ASSERT_TRUE(waitUntil([&] { return service.closed.size() == 2; }));
    ASSERT_EQ(service.shown.size(), 2u);
    EXPECT_EQ(service.closed[1], service.shown[1].id);

    // Withdrawing what was never shown, or twice, closes nothing more.
    notifier.withdrawPairingRequest(QUuid::createUuid());
    notifier.withdrawPairingRequest(shown.id);
    settle();
    EXPECT_EQ(service.closed.size(), 2u);
}

TEST(PairingNotifierWithoutServiceTest, SetUpWithoutAServiceFailsQuietly) {
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    DesktopPairingNotifier notifier(std::make_shared<FreedesktopNotifications>(bus.connect("lonely")));
    EXPECT_TRUE(runTask(notifier.setUpNow({})));
    EXPECT_EQ(notifier.categories().size(), 1);
    const auto shown = runTask(notifier.post("PAIRING_REQUEST", "t", "b", {}));
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->has_value());
}

} // namespace
} // namespace vantle
