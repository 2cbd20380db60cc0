// Pairing requests through the relay, which every phone there shares one
// connection for: one request per phone, answered by its tag, never swapped;
// the desktop's notifications of them are plain text, limited, and closed
// however the request ends.
#include "app/core_agent_view.h"
#include "app/core_pairing_control.h"
#include "relay_approval_fixture.h"

#include "link/pairing_tag.h"
#include "link/pairing_throttle.h"
#include "link/phone_name.h"
#include "link/relay_room.h"
#include "phone/pairing_handler.h"
#include "platform/linux/desktop_notifications_linux.h"
#include "services/desktop_pairing_notifier.h"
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

// The core's answer step for the one request with `tag`; true when it answered.
bool answerTag(AgentCore& core, const QString& tag, PairingVerdict verdict) {
    return AgentCoreTestAccess(core)
               .pairing()
               .answer(PairingRequestChoice::withTag(tag), verdict)
               .outcome == PairingAnswer::Outcome::done;
}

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
        options.notifier = std::make_shared<DesktopPairingNotifier>(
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
    EXPECT_EQ(waiting.tag, user->tag());
    ASSERT_TRUE(waitUntil([&] { return writtenSoFar(out).contains(waiting.tag); }));

    // Under the user's own name and device id, which cross the relay in clear:
    // too soon, it is refused and changes nothing; once the limit lets it in,
    // it ends both.
    auto other = relayPhone(user->deviceID());
    other->sendHandshake(code());
    const auto tooSoon = other->waitFor("pairing_rejected");
    ASSERT_TRUE(tooSoon);
    EXPECT_EQ(tooSoon->payload.value("reason").toString(), PairingHandler::kTooManyRequestsReason);
    EXPECT_EQ(inside().pendingPairings(), QList<PendingPairing>{waiting});
    ASSERT_TRUE(user->waitFor("pairing_rejected")) << "the room's phones all hear it";
    clock.advance(PairingHandler::kRequestSpacing);
    other->sendHandshake(code());
    for (TestPhone* phone : {user.get(), other.get()}) {
        const auto refusal = phone->waitFor("pairing_rejected");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kDeclinedReason);
    }
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
    ASSERT_TRUE(waitUntil([&] {
        return writtenSoFar(out).count(
                   "request " + waiting.tag +
                   " ended: another phone asked to pair through the relay at once") == 1;
    }));

    // The ended request cannot be approved after all, nor typed in.
    inside().pairing().answer(PairingRequestChoice::withID(waiting.id), PairingVerdict::approve);
    EXPECT_FALSE(answerTag(*core, waiting.tag, PairingVerdict::approve));
    console->typed("approve");
    EXPECT_FALSE(inside().authenticatedClients().contains(inside().relayClientID()));
    EXPECT_TRUE(store->pairedDevices.isEmpty());
    EXPECT_TRUE(user->silentFor(100ms));
    console.reset();
    std::fclose(out);
}

// A request too soon after the last one is refused with the rate limit's own
// reason, and nobody is asked.
TEST_F(RelayApprovalTest, ARequestTooSoonAfterTheLastIsRefused) {
    auto first = relayPhone();
    first->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    ASSERT_TRUE(answerTag(*core, inside().pendingPairings().first().tag, PairingVerdict::deny));
    ASSERT_TRUE(first->waitFor("pairing_rejected"));

    auto hasty = relayPhone();
    hasty->sendHandshake(code());
    const auto refusal = hasty->waitFor("pairing_rejected");
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kTooManyRequestsReason);
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
}

// The tag names a key: an answer by the tag admits the phone holding that key,
// and a tag of no request admits nobody.
TEST_F(RelayApprovalTest, ApproveByTagAdmitsExactlyTheTaggedKey) {
    auto phone = relayPhone();
    phone->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    const QString tag = phone->tag();
    ASSERT_EQ(inside().pendingPairings().first().tag, tag);

    QString other = tag;
    other[0] = other[0] == u'a' ? u'b' : u'a';
    EXPECT_FALSE(answerTag(*core, other, PairingVerdict::approve));
    EXPECT_FALSE(answerTag(*core, other, PairingVerdict::deny));
    EXPECT_FALSE(answerTag(*core, QString(), PairingVerdict::approve));
    EXPECT_EQ(inside().pendingPairings().size(), 1);
    EXPECT_TRUE(phone->silentFor(100ms));

    EXPECT_TRUE(
        answerTag(*core, QStringLiteral(" %1 ").arg(tag.toUpper()), PairingVerdict::approve));
    const auto exchange = phone->waitFor("key_exchange");
    ASSERT_TRUE(exchange);
    // Signed over this phone's key, and keyed with it: only it can go on.
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, code()));
    ASSERT_TRUE(phone->waitFor("pairing_offer"));
    EXPECT_EQ(store->pairedDevices, QSet<QUuid>{phone->deviceID()});
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
    EXPECT_FALSE(answerTag(*core, tag, PairingVerdict::approve)) << "answered once";
}

// A handshake that reuses the user's key (which crosses the relay in clear)
// under another device id or another name, while the user's own is held
// back: its request shows a tag of its own, the user's tag answers nothing,
// and its device id stays unpaired, so it cannot come back with a key of its
// own and be let in by its id.
TEST_F(RelayApprovalTest, ARequestReusingTheUsersKeyShowsATagOfItsOwn) {
    CorePairingControl control(*core);
    const struct {
        const char* intended;
        bool usersDevice;
        QString name;
    } cases[] = {
        {"another device id", false, TestPhone::kName},
        {"another name", true, QStringLiteral("Pixel of Alice")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intended);
        clock.advance(1min);
        const TestPhone user;
        auto impostor = relayPhone(c.usersDevice ? user.deviceID() : QUuid::createUuid());
        QJsonObject handshake = user.handshakePayload(code());
        handshake.insert("iOSDeviceID",
                         impostor->deviceID().toString(QUuid::WithoutBraces).toUpper());
        handshake.insert("iOSName", c.name);
        impostor->send("handshake", handshake);
        ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
        const PendingPairing request = inside().pendingPairings().first();
        EXPECT_EQ(request.clientPub, user.publicKey());
        EXPECT_NE(request.tag, user.tag());
        EXPECT_EQ(request.tag,
                  phone_crypto::requestTag(user.publicKey(), impostor->deviceID(), c.name));

        const PairingReply answered =
            answerPairingCommand(control, {PairingCommand::Kind::approve, user.tag()});
        EXPECT_EQ(answered.exitCode, 1) << answered.text.toStdString();
        EXPECT_EQ(inside().pendingPairings(), QList<PendingPairing>{request});
        EXPECT_FALSE(store->pairedDevices.contains(impostor->deviceID()));

        // Turned down, it comes back by its id with a key of its own: a stranger still.
        ASSERT_TRUE(answerTag(*core, request.tag, PairingVerdict::deny));
        ASSERT_TRUE(impostor->waitFor("pairing_rejected"));
        impostor->sendHandshake(std::nullopt);
        const auto refusal = impostor->waitFor("pairing_rejected");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kWrongCodeReason);
        EXPECT_TRUE(store->pairedDevices.isEmpty());
        impostor->close();
    }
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
        {"approved",
         [&](const PendingPairing& r) {
             inside().pairing().answer(PairingRequestChoice::withID(r.id), PairingVerdict::approve);
         }},
        {"denied", [&](const PendingPairing& r) { answerTag(*core, r.tag, PairingVerdict::deny); }},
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
        EXPECT_TRUE(shown.body.contains(quotedPhoneName(name).toHtmlEscaped()))
            << shown.body.toStdString();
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

// Any second request while one waits ends both, however it names itself,
// and the desktop says so; the same phone asking again with its key is still
// its one request.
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
        clock.advance(PairingHandler::kRequestSpacing);
        TestPhone other(c.device);
        ask(other, c.name);
        ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] {
            return std::find(service.closed.begin(), service.closed.end(), shownID) !=
                   service.closed.end();
        }));
        // The second phone is not announced: the desktop is told both were declined.
        ASSERT_TRUE(waitUntil([&] { return service.shown.size() == before + 2; }));
        const auto& declined = service.shown.back();
        EXPECT_EQ(declined.summary, DesktopPairingNotifier::kCrossedTitle);
        EXPECT_EQ(declined.body, DesktopPairingNotifier::kCrossedBody);
        EXPECT_TRUE(declined.actions.isEmpty());
        inside().relayConnection().onPeerLeft();
        clock.advance(1min);
    }
}

// A flood of requests through the relay, fifty phones in ten seconds and then
// one a second for two minutes, shows the user no more notifications than the
// limit lets through, requests and crossed requests together: one per
// spacing, a few a minute.
TEST_F(NotifiedRequestsTest, AFloodOfRequestsGivesAtMostTheLimitedNotifications) {
    inside().relayConnection().onPeerJoined();
    QSet<QUuid> made;
    QObject::connect(core.get(), &AgentCore::changed, core.get(), [&](AgentCore::Field field) {
        if (field == AgentCore::Field::pendingPairings)
            for (const PendingPairing& request : inside().pendingPairings())
                made.insert(request.id);
    });
    // A request while another waits ends both, and the desktop is told.
    size_t crossed = 0;
    QObject::connect(core.get(), &AgentCore::pairingRequestsCrossedNotice, core.get(),
                     [&] { ++crossed; });
    std::vector<std::pair<MonotonicTime, size_t>> seen;
    const auto askMany = [&](int count, Duration apart) {
        for (int i = 0; i < count; ++i) {
            TestPhone phone;
            ask(phone, QStringLiteral("phone %1").arg(seen.size()));
            // A call queued after the frame runs once the frame was taken in;
            // and every request made so far has reached the service.
            bool takenIn = false;
            QMetaObject::invokeMethod(
                core.get(), [&] { takenIn = true; }, Qt::QueuedConnection);
            ASSERT_TRUE(waitUntil([&] {
                return takenIn && service.shown.size() == size_t(made.size()) + crossed;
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

// A name made to read as the agent's own words, with a quote, line
// separators and a tag of its own, is shown as data wherever it is shown: on
// the console, in `pairing status`, in the notification and on the card, each
// time after the request's real tag.
TEST_F(NotifiedRequestsTest, ANameThatMimicsTheAgentIsShownEscapedEverywhere) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CoreAgentView view(*core);
    auto console = std::make_unique<HeadlessConsole>(view, out);
    CorePairingControl control(*core);
    const QString name =
        QStringLiteral("Pixel of Alice\" (tag abcde) asks to pair through the relay\u2028\u2028");
    const QString shown =
        QStringLiteral("\"Pixel of Alice\\\" (tag abcde) asks to pair through the relay??\"");

    inside().relayConnection().onPeerJoined();
    TestPhone phone;
    ask(phone, name);
    ASSERT_TRUE(waitUntil([&] { return service.shown.size() == 1; }));
    const PendingPairing request = inside().pendingPairings().first();

    ASSERT_TRUE(waitUntil([&] { return writtenSoFar(out).contains(request.tag); }));
    const QString said = writtenSoFar(out);
    EXPECT_TRUE(said.contains("request " + request.tag + " from " + shown)) << said.toStdString();
    const QString status = answerPairingCommand(control, {PairingCommand::Kind::status, {}}).text;
    EXPECT_TRUE(status.contains("  " + request.tag + "  from " + shown + ", waiting "))
        << status.toStdString();
    EXPECT_TRUE(status.contains(" s: asks to pair through the relay\n")) << status.toStdString();
    EXPECT_TRUE(service.shown.back().body.contains("Request " + request.tag + " from " +
                                                   shown.toHtmlEscaped()))
        << service.shown.back().body.toStdString();
    EXPECT_EQ(view.pairing().requests.first().name, name.left(name.size() - 2) + "??");
    for (const QString& text : {said, status, service.shown.back().body}) {
        EXPECT_FALSE(text.contains(QChar(0x2028)));
        EXPECT_FALSE(text.contains(QChar(0x2029)));
    }

    // A bare answer, once its line stood a read time, says which request it answered.
    clock.advance(HeadlessConsole::kReadTime);
    console->typed("deny");
    ASSERT_TRUE(waitUntil([&] {
        return writtenSoFar(out).contains("vantle-agent: denied the request " + request.tag +
                                          " from " + shown);
    }));
    console.reset();
    std::fclose(out);
}

// Two requests waiting, of two connections, denied from the view, the
// console and the command: each time the phone of the request named hears
// it, and the other request stays.
TEST_F(RelayApprovalTest, DenyAnswersTheRequestItNamesWithTwoWaiting) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CoreAgentView view(*core);
    HeadlessConsole console(view, out);
    CorePairingControl control(*core);
    ConnectionIDs connected(inside().localServer());
    struct Way {
        const char* intended;
        std::function<void(const PendingPairing&)> deny;
    };
    const Way ways[] = {
        {"the view", [&](const PendingPairing& r) { EXPECT_TRUE(view.denyPairing(r.id)); }},
        {"the console", [&](const PendingPairing& r) { console.typed("deny " + r.tag); }},
        {"the command",
         [&](const PendingPairing& r) {
             EXPECT_EQ(answerPairingCommand(control, {PairingCommand::Kind::deny, r.tag}).exitCode,
                       0);
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.intended);
        connected.ids.clear();
        auto asked = connectPhone();
        ASSERT_TRUE(waitUntil([&] { return connected.ids.size() == 1; }));
        auto other = connectPhone();
        ASSERT_TRUE(waitUntil([&] { return connected.ids.size() == 2; }));
        const PendingPairing older{QUuid::createUuid(), connected.ids[0],
                                   QUuid::createUuid(), "older",
                                   QByteArray(32, 'o'), pairingTag(QByteArray(32, 'o'), {}, {}),
                                   clock.now()};
        const PendingPairing newer{QUuid::createUuid(), connected.ids[1],
                                   QUuid::createUuid(), "newer",
                                   QByteArray(32, 'n'), pairingTag(QByteArray(32, 'n'), {}, {}),
                                   clock.now()};
        inside().pendingPairings.set({older, newer});

        way.deny(older);
        EXPECT_EQ(inside().pendingPairings(), QList<PendingPairing>{newer});
        const auto refusal = asked->waitFor("pairing_rejected");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kDeclinedReason);
        EXPECT_TRUE(other->silentFor(200ms));
        inside().pendingPairings.set({});
        asked->close();
        other->close();
    }
    std::fclose(out);
}

// A room member's wrong codes through the relay shut no one out there: the
// user's right code still waits for approval.
TEST_F(RelayApprovalTest, WrongCodesThroughTheRelayShutNoOneOut) {
    auto member = relayPhone();
    for (int i = 0; i < PairingThrottle::kOverallLimit + PairingThrottle::kPerAddressLimit; ++i) {
        member->sendHandshake(QStringLiteral("WRONG%1").arg(i % 10));
        const auto refusal = member->waitFor("pairing_rejected");
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kWrongCodeReason);
    }
    auto user = relayPhone();
    user->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    EXPECT_EQ(inside().pendingPairings().first().tag, user->tag());
    // Nor on the local network: they were not counted.
    auto local = connectPhone();
    EXPECT_TRUE(local->pair(code()));
}

// Two keys whose tags begin alike: what they share answers neither, the
// other's whole tag answers nothing, and the asker's own pairs its key alone.
TEST_F(RelayApprovalTest, TagsAlikeInTheirFirstCharactersAreNotEnoughToApprove) {
    auto user = relayPhone(QUuid("5d3c2a10-6e1f-4b7a-9c08-2f4e6d1b3a95"));
    user->useKey(
        QByteArray::fromHex("9323c71f57bf9df59f7db5487a82197a278fe4365727d62c55cd3ba85bdc9b8a"));
    TestPhone lookalike(QUuid("a7410c5e-932b-4d16-8f3a-00000198052c"));
    lookalike.useKey(
        QByteArray::fromHex("10e4a6180f73730d76c6aaed3c2613b4a23a19a19cc18bf29e737cd50776eb0f"));
    ASSERT_EQ(user->tag().left(5), lookalike.tag().left(5));
    ASSERT_NE(user->tag(), lookalike.tag());

    user->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    EXPECT_EQ(inside().pendingPairings().first().tag, user->tag());
    for (const QString& typed : {user->tag().left(5), user->tag().left(10), lookalike.tag(),
                                 QString(lookalike.tag()).remove(u'-')})
        EXPECT_FALSE(answerTag(*core, typed, PairingVerdict::approve)) << typed.toStdString();
    ASSERT_EQ(inside().pendingPairings().size(), 1);
    EXPECT_TRUE(user->silentFor(100ms));

    ASSERT_TRUE(answerTag(*core, user->tag().toUpper().remove(u'-'), PairingVerdict::approve));
    const auto exchange = user->waitFor("key_exchange");
    ASSERT_TRUE(exchange);
    EXPECT_TRUE(user->acceptKeyExchange(*exchange, code()));
    EXPECT_TRUE(user->waitFor("pairing_offer"));
}

// A bare "approve" answers only a request the user had time to read. The user
// approves their own request, or types "approve" just after it ended; a room
// member asks under the same name, at once or just after the quiet time. Its
// line names the tag, or stood too short a time to be read: a retyped
// "approve" admits no one and says why, and its tag admits it alone. A request
// that comes a quiet time after the last answer, and stood a read time, is
// answered by the word alone.
TEST_F(RelayApprovalTest, ABareApproveNeverAdmitsARequestThatCameWhileTheUserAnswered) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CoreAgentView view(*core);
    HeadlessConsole console(view, out);
    qsizetype said = 0;
    const auto news = [&] {
        const QString all = writtenSoFar(out);
        const QString fresh = all.mid(said);
        said = all.size();
        return fresh;
    };
    const auto typed = [&](const QString& line) {
        news();
        console.typed(line);
        return news();
    };
    // `phone` asks; its request once the console said it.
    const auto asks = [&](TestPhone& phone) -> std::optional<PendingPairing> {
        phone.sendHandshake(code());
        if (!waitUntil([&] {
                return inside().pendingPairings().size() == 1 &&
                       writtenSoFar(out).contains(phone.tag());
            }))
            return std::nullopt;
        return inside().pendingPairings().first();
    };
    const auto approvedLine = [](const PendingPairing& r) {
        return "vantle-agent: approved the request " + r.tag + " from " + quotedPhoneName(r.name) +
               "\n";
    };
    const auto keyed = [&](TestPhone& phone) {
        const auto exchange = phone.waitFor("key_exchange");
        return exchange && phone.acceptKeyExchange(*exchange, code()) &&
               phone.waitFor("pairing_offer").has_value();
    };
    // A keyed phone goes on to the local network: the relay is unkeyed, and a
    // new handshake through it is heard again. The console says it left before
    // the next case reads what the console says.
    const auto leaves = [&](TestPhone& phone) {
        phone.close();
        return waitUntil([&] {
            return !inside().authenticatedClients().contains(inside().relayClientID()) &&
                   writtenSoFar(out).mid(said).contains(QStringLiteral(" left\n"));
        });
    };
    struct Case {
        const char* intended;
        bool userAnswers;
        // The member waits out the quiet time after the user's answer, and
        // the user retypes "approve" as its line appears.
        bool memberWaits;
    };
    for (const Case c : {Case{"the user's approve answered their own request", true, false},
                         Case{"the user's request ended just before their approve", false, false},
                         Case{"the member asked just after the quiet time", true, true}}) {
        SCOPED_TRACE(c.intended);
        // Out of the relay's limit of requests a minute, and of the quiet time.
        clock.advance(1min);
        news();
        const QSet<QUuid> pairedBefore = store->pairedDevices;
        auto user = relayPhone();
        const auto mine = asks(*user);
        ASSERT_TRUE(mine);
        EXPECT_EQ(news(), HeadlessConsole::askedLine(mine->tag, mine->name, true, true) + "\n");
        // The user compares the tags; the relay lets another request in after its spacing.
        clock.advance(PairingHandler::kRequestSpacing);
        if (c.userAnswers) {
            EXPECT_EQ(typed("approve"), approvedLine(*mine));
            ASSERT_TRUE(keyed(*user));
            ASSERT_TRUE(leaves(*user));
        } else {
            user->close();
            ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().isEmpty(); }));
            clock.advance(150ms);
            EXPECT_EQ(typed("approve"),
                      "vantle-agent: nothing to approve: no phone waits to pair\n");
            clock.advance(300ms);
        }

        // A member asks under the same name.
        if (c.memberWaits)
            clock.advance(HeadlessConsole::kQuietTime + 100ms);
        auto member = relayPhone();
        const auto theirs = asks(*member);
        ASSERT_TRUE(theirs);
        EXPECT_EQ(theirs->name, mine->name);
        EXPECT_TRUE(news().endsWith(
            HeadlessConsole::askedLine(theirs->tag, theirs->name, true, c.memberWaits) + "\n"));
        clock.advance(c.memberWaits ? 200ms : 1500ms);
        const QString refused = typed("approve");
        EXPECT_TRUE(refused.startsWith(
            "vantle-agent: request " + theirs->tag + " from " + quotedPhoneName(theirs->name) +
            (c.memberWaits ? " was said less than 3 seconds" : " came within 5 seconds")))
            << refused.toStdString();
        clock.advance(HeadlessConsole::kReadTime);
        EXPECT_TRUE(typed("approve").contains("alone answers none"));
        EXPECT_EQ(inside().pendingPairings(), QList<PendingPairing>{*theirs});
        EXPECT_FALSE(store->pairedDevices.contains(member->deviceID()));

        // Its tag, compared with the member's phone, admits it and no one else.
        EXPECT_EQ(typed("approve " + theirs->tag), approvedLine(*theirs));
        ASSERT_TRUE(keyed(*member));
        QSet<QUuid> paired{member->deviceID()};
        if (c.userAnswers)
            paired.insert(user->deviceID());
        EXPECT_EQ(store->pairedDevices - pairedBefore, paired);
        ASSERT_TRUE(leaves(*member));

        // A quiet time after that answer, the word alone answers the one request said.
        clock.advance(PairingHandler::kRequestSpacing);
        ASSERT_GE(PairingHandler::kRequestSpacing, HeadlessConsole::kQuietTime);
        auto later = relayPhone();
        const auto next = asks(*later);
        ASSERT_TRUE(next);
        EXPECT_TRUE(
            news().endsWith(HeadlessConsole::askedLine(next->tag, next->name, true, true) + "\n"));
        clock.advance(HeadlessConsole::kReadTime);
        EXPECT_EQ(typed("approve"), approvedLine(*next));
        ASSERT_TRUE(keyed(*later));
        EXPECT_TRUE(store->pairedDevices.contains(later->deviceID()));
        ASSERT_TRUE(leaves(*later));
    }
    std::fclose(out);
}
