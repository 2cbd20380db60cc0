// Pairing requests through the relay, which every phone there shares one
// connection for: one request per phone, answered by its tag, never swapped;
// the desktop's notifications of them are plain text, limited, and closed
// however the request ends.
#include "app/core_agent_view.h"
#include "core_fixture.h"

#include "services/desktop_mac_notifier.h"
#include "link/pairing_tag.h"
#include "link/relay_room.h"
#include "phone/pairing_handler.h"
#include "platform/linux/desktop_notifications_linux.h"
#include "support/file_text.h"
#include "support/private_bus.h"
#include "support/test_relay.h"
#include "ui/headless_console.h"

#include <QJsonDocument>

#include <cstdio>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class RelayApprovalTest : public CoreTest {
protected:
    void SetUp() override {
        UserDefaults defaults;
        defaults.setString("relayWSURL", relay.url().toString());
        CoreTest::SetUp();
        ASSERT_TRUE(waitUntil(
            [&] { return relay.macConnected() && inside().relayConnection().hasSocket(); }));
    }

    std::unique_ptr<TestPhone> relayPhone(QUuid deviceID = QUuid::createUuid()) {
        auto phone = std::make_unique<TestPhone>(deviceID);
        EXPECT_TRUE(phone->connectTo(relay.url()));
        const int before = relay.phoneCount();
        phone->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                           .arg(relayRoomForPairingCode(code()))
                           .toUtf8());
        EXPECT_TRUE(waitUntil([&] { return relay.phoneCount() > before; }));
        return phone;
    }

    TestRelay relay;
};

// The desktop's notifications on a bus of the test's own, with a service
// that reads markup; the relay's frames are handed to the core directly, so
// the clock can move by minutes without a relay socket to keep alive.
class NotifiedRequestsTest : public CoreTest {
protected:
    void adjust(AgentCore::Options& options) override {
        EXPECT_TRUE(bus.isRunning());
        service.capabilities = {"actions", "body", "body-markup", "body-hyperlinks"};
        EXPECT_TRUE(offer(services, "org.freedesktop.Notifications",
                          "/org/freedesktop/Notifications", &service));
        options.notifier = std::make_shared<DesktopMacNotifier>(
            std::make_shared<FreedesktopNotifications>(bus.connect("core")));
    }
    void TearDown() override { core.reset(); }

    // A phone behind the relay asks to pair under `name`.
    void ask(const TestPhone& phone, const QString& name) {
        QJsonObject payload = phone.handshakePayload(code());
        payload.insert("iOSName", name);
        inside().relayConnection().onData(TestPhone::envelopeFor(
            "handshake", QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    }

    PrivateBus bus;
    QDBusConnection services = bus.connect("services");
    FakeNotifications service{services};
};

} // namespace

// Whoever asks while another phone's request waits ends both: the user is
// asked again rather than let approve a phone that is not the one they think.
// The console says why.
TEST_F(RelayApprovalTest, APhoneAskingWhileAnotherWaitsEndsBothWithALine) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CoreAgentView view(*core);
    auto console = std::make_unique<HeadlessConsole>(view, out);

    auto user = relayPhone();
    user->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    const PendingPairing waiting = inside().pendingPairings().first();
    EXPECT_EQ(waiting.tag, pairingTag(user->publicKey()));
    ASSERT_TRUE(waitUntil([&] { return writtenSoFar(out).contains(waiting.tag); }));

    // Under the user's own name and device id, which cross the relay in clear.
    auto other = relayPhone(user->deviceID());
    other->sendHandshake(code());
    for (TestPhone* phone : {user.get(), other.get()}) {
        const auto refusal = phone->waitFor("pairing_rejected");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kDeclinedReason);
    }
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        return writtenSoFar(out).count("two phones asked to pair through the relay at once") == 1;
    }));

    // The ended request cannot be approved after all, nor typed in.
    core->approvePairing(waiting);
    EXPECT_FALSE(core->approvePairingByTag(waiting.tag));
    console->typed("approve");
    EXPECT_FALSE(inside().authenticatedClients().contains(inside().relayClientID()));
    EXPECT_TRUE(store->pairedDevices.isEmpty());
    EXPECT_TRUE(user->silentFor(100ms));
    console.reset();
    std::fclose(out);
}

// A request too soon after the last one is refused with the reason a
// throttled code gets, and nobody is asked.
TEST_F(RelayApprovalTest, ARequestTooSoonAfterTheLastIsRefused) {
    auto first = relayPhone();
    first->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    ASSERT_TRUE(core->denyPairingByTag(inside().pendingPairings().first().tag));
    ASSERT_TRUE(first->waitFor("pairing_rejected"));

    auto hasty = relayPhone();
    hasty->sendHandshake(code());
    const auto refusal = hasty->waitFor("pairing_rejected");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kWrongCodeReason);
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
}

// The tag names a key: an answer by the tag admits the phone holding that key,
// and a tag of no request admits nobody.
TEST_F(RelayApprovalTest, ApproveByTagAdmitsExactlyTheTaggedKey) {
    auto phone = relayPhone();
    phone->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    const QString tag = pairingTag(phone->publicKey());
    ASSERT_EQ(inside().pendingPairings().first().tag, tag);

    QString other = tag;
    other[0] = other[0] == u'a' ? u'b' : u'a';
    EXPECT_FALSE(core->approvePairingByTag(other));
    EXPECT_FALSE(core->denyPairingByTag(other));
    EXPECT_FALSE(core->approvePairingByTag(QString()));
    EXPECT_EQ(inside().pendingPairings().size(), 1);
    EXPECT_TRUE(phone->silentFor(100ms));

    EXPECT_TRUE(core->approvePairingByTag(QStringLiteral(" %1 ").arg(tag.toUpper())));
    const auto exchange = phone->waitFor("key_exchange");
    ASSERT_TRUE(exchange);
    // Signed over this phone's key, and keyed with it: only it can go on.
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, code()));
    ASSERT_TRUE(phone->waitFor("pairing_offer"));
    EXPECT_EQ(store->pairedDevices, QSet<QUuid>{phone->deviceID()});
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
    EXPECT_FALSE(core->approvePairingByTag(tag)) << "answered once";
}

// A name made of markup is shown as the text it is, with the tag; the
// notification goes when its request ends, whichever way.
TEST_F(NotifiedRequestsTest, ARequestsNotificationIsPlainTextAndClosedWhenItEnds) {
    const QString name = QStringLiteral("<a href=\"https://evil.example\">Ana</a> <b>phone</b>");
    struct Case {
        const char* intended;
        std::function<void(const PendingPairing&)> end;
    };
    const Case cases[] = {
        {"approved", [&](const PendingPairing& r) { core->approvePairing(r); }},
        {"denied", [&](const PendingPairing& r) { core->denyPairingByTag(r.tag); }},
        {"expired",
         [&](const PendingPairing&) { clock.advance(PairingHandler::kRequestLifetime); }},
        {"its phone left", [&](const PendingPairing&) { inside().relayConnection().onPeerLeft(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        const size_t before = service.shown.size();
        inside().relayConnection().onPeerJoined();
        TestPhone phone;
        ask(phone, name);
        ASSERT_TRUE(waitUntil([&] { return service.shown.size() == before + 1; }));
        ASSERT_EQ(inside().pendingPairings().size(), 1);
        const PendingPairing request = inside().pendingPairings().first();
        const auto& shown = service.shown.back();
        EXPECT_TRUE(shown.body.contains(name.toHtmlEscaped())) << shown.body.toStdString();
        EXPECT_FALSE(shown.body.contains("<a ")) << shown.body.toStdString();
        EXPECT_TRUE(shown.body.contains(request.tag));

        c.end(request);
        ASSERT_TRUE(waitUntil([&] {
            return std::find(service.closed.begin(), service.closed.end(), shown.id) !=
                   service.closed.end();
        }));
        EXPECT_TRUE(inside().pendingPairings().isEmpty());
        inside().relayConnection().onPeerLeft();
        // Past the limit on new requests.
        clock.advance(1min);
    }
}

// Any second request while one waits ends both, however it names itself;
// the same phone asking again with its key is still its one request.
TEST_F(NotifiedRequestsTest, ASecondRequestUnderAnyNameEndsBothAndClosesTheFirstsNotification) {
    TestPhone user;
    struct Case {
        const char* intended;
        QUuid device;
        QString name;
    };
    const Case cases[] = {
        {"the same device id and name", user.deviceID(), "Ana"},
        {"another device id", QUuid::createUuid(), "Ana"},
        {"another name", user.deviceID(), "Bo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        inside().relayConnection().onPeerJoined();
        const size_t before = service.shown.size();
        ask(user, "Ana");
        ASSERT_TRUE(waitUntil([&] { return service.shown.size() == before + 1; }));
        const uint shownID = service.shown.back().id;
        ask(user, "Ana");
        TestPhone other(c.device);
        ask(other, c.name);
        ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] {
            return std::find(service.closed.begin(), service.closed.end(), shownID) !=
                   service.closed.end();
        }));
        EXPECT_EQ(service.shown.size(), before + 1) << "the second phone is not announced";
        inside().relayConnection().onPeerLeft();
        clock.advance(1min);
    }
}

// A flood of requests through the relay, fifty phones in ten seconds and then
// one a second for two minutes, shows the user no more than the limit lets
// through: one per spacing, a few a minute.
TEST_F(NotifiedRequestsTest, AFloodOfRequestsGivesAtMostTheLimitedNotifications) {
    inside().relayConnection().onPeerJoined();
    QSet<QUuid> made;
    QObject::connect(core.get(), &AgentCore::changed, core.get(), [&](AgentCore::Field field) {
        if (field == AgentCore::Field::pendingPairings)
            for (const PendingPairing& request : inside().pendingPairings())
                made.insert(request.id);
    });
    std::vector<std::pair<MonotonicTime, size_t>> seen;
    const auto askMany = [&](int count, Duration apart) {
        for (int i = 0; i < count; ++i) {
            TestPhone phone;
            ask(phone, QStringLiteral("phone %1").arg(seen.size()));
            // Its key is stored first thing: the handshake was taken in; and
            // every request made so far has reached the service.
            ASSERT_TRUE(waitUntil([&] {
                return inside().clientPubByClient().value(inside().relayClientID()) ==
                           phone.publicKey() &&
                       service.shown.size() == size_t(made.size());
            })) << "request "
                << seen.size();
            seen.emplace_back(clock.monotonicNow(), service.shown.size());
            clock.advance(apart);
        }
    };
    askMany(50, 200ms);
    EXPECT_LE(service.shown.size(), 1u);
    askMany(120, 1s);
    // Shown after a handshake, counted in every window of each length.
    const auto mostIn = [&](Duration window) {
        size_t most = 0;
        for (size_t i = 0; i < seen.size(); ++i)
            for (size_t j = i; j < seen.size() && seen[j].first - seen[i].first < window; ++j)
                most = std::max(most, seen[j].second - (i ? seen[i - 1].second : 0));
        return most;
    };
    EXPECT_LE(mostIn(PairingHandler::kRequestSpacing), 1u);
    EXPECT_LE(mostIn(1min), size_t(PairingHandler::kRequestsPerMinute));
    EXPECT_GE(service.shown.size(), 2u) << "requests in their time are still shown";
}
