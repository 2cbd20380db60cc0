#include "core_fixture.h"

#include "phone/replay_guard.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class DispatcherTest : public CoreTest {
protected:
    static QByteArray json(const QJsonObject& object) {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    static QByteArray envelope(const QString& type, const QJsonObject& payload = {}) {
        return TestPhone::envelopeFor(type, json(payload));
    }
    static QByteArray encWithCt(const QByteArray& ct) {
        return TestPhone::envelopeFor("enc", json({{"ct", QString::fromLatin1(ct.toBase64())}}));
    }
    // An envelope as a phone whose clock reads `ts` stamps it.
    static QByteArray stamped(const QString& type, double ts) {
        const QJsonObject envelope{{"v", 1},
                                   {"type", type},
                                   {"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                   {"ts", ts},
                                   {"payload", QString::fromLatin1(json({}).toBase64())}};
        return json(envelope);
    }
    // The reply to "metrics_subscribe" shows that a message got through.
    static bool answered(TestPhone& phone, bool sealed) {
        const auto reply = phone.next(kWaitLimit);
        return reply && reply->type == "system_metrics" && reply->sealed == sealed;
    }
};

} // namespace

TEST_F(DispatcherTest, GatesFollowAuthenticationAndKeys) {
    // Neither admitted nor keyed: only a plain handshake gets through.
    auto fresh = connectPhone();
    fresh->sendRaw(envelope("metrics_subscribe"));
    fresh->sendRaw(envelope("heartbeat"));
    fresh->sendRaw(envelope("session_list_req"));
    fresh->sendRaw(TestPhone::sealedEnvelope(QByteArray(32, 'k'), envelope("handshake")));
    EXPECT_TRUE(fresh->silentFor(200ms)) << "no reply, not even a refusal";
    EXPECT_TRUE(fresh->isConnected());

    // Admitted and keyed: sealed messages only, routed by their inner type.
    auto paired = pairedPhone();
    paired->sendPlain("metrics_subscribe", {});
    EXPECT_TRUE(paired->silentFor(200ms));
    paired->sendPlain("handshake", paired->handshakePayload(code()));
    EXPECT_TRUE(paired->silentFor(200ms)) << "a keyed phone's plain handshake is dropped";
    for (const char* unknown : {"session_update", "key_exchange", "", "METRICS_SUBSCRIBE"})
        paired->send(unknown, {});
    EXPECT_TRUE(paired->silentFor(200ms));
    paired->send("metrics_subscribe", {});
    EXPECT_TRUE(answered(*paired, true));

    // An envelope of version 2 is read like any other.
    QJsonObject v2 = QJsonDocument::fromJson(envelope("metrics_subscribe")).object();
    v2.insert("v", 2);
    paired->sendRaw(TestPhone::sealedEnvelope(paired->sessionKey(), json(v2)));
    EXPECT_TRUE(answered(*paired, true));

    // Admitted without a key: plain messages of every type are handled, but
    // nothing goes back in the clear.
    inside().sessionKeys.edit([&](auto& keys) { keys.clear(); });
    paired->forgetSessionKey();
    const QUuid change = QUuid::createUuid();
    paired->sendPlain("approve_file_change", {{"changeID", change.toString(QUuid::WithoutBraces)}});
    EXPECT_TRUE(waitUntil([&] { return watcher->approved.contains(change); }));
    paired->sendPlain("metrics_subscribe", {});
    EXPECT_TRUE(paired->silentFor(200ms));
}

TEST_F(DispatcherTest, BadBoxesAreDroppedWithoutReplyAndTheConnectionStays) {
    auto phone = pairedPhone();
    const QByteArray key = phone->sessionKey();
    QByteArray box = phone_crypto::seal(key, envelope("metrics_subscribe"));
    box[box.size() / 2] = char(box[box.size() / 2] ^ 0x01);

    const QByteArray bad[] = {
        encWithCt(QByteArray(27, 'x')), // shorter than any box
        encWithCt(QByteArray(28, 'x')), // box of nothing, wrong tag
        encWithCt(box),                 // one bit changed
        TestPhone::sealedEnvelope(QByteArray(32, 'w'), envelope("metrics_subscribe")), // wrong key
        TestPhone::envelopeFor("enc", "{\"ct\":42}"), // not a sealed box record
        TestPhone::sealedEnvelope(key, "not json"),   // opens, but holds no envelope
        "{\"v\":1,\"type\":\"enc\"}",                 // not an envelope
        "\xff\xfe garbage",
    };
    for (const QByteArray& frame : bad)
        phone->sendRaw(frame);
    EXPECT_TRUE(phone->silentFor(300ms));
    EXPECT_TRUE(phone->isConnected());
    EXPECT_EQ(inside().authenticatedClients().size(), 1);

    phone->send("metrics_subscribe", {});
    EXPECT_TRUE(answered(*phone, true));
}

TEST_F(DispatcherTest, BoxesInsideBoxesAreOpenedWithTheSameKey) {
    auto phone = pairedPhone();
    const QByteArray key = phone->sessionKey();
    const QByteArray twice = TestPhone::sealedEnvelope(
        key, TestPhone::sealedEnvelope(key, envelope("metrics_subscribe")));
    phone->sendRaw(twice);
    EXPECT_TRUE(answered(*phone, true));
}

TEST_F(DispatcherTest, SessionListRequestAnswersTheAskingPhoneOnly) {
    auto asking = pairedPhone();
    auto other = pairedPhone();
    const QUuid known = QUuid::createUuid();
    inside().engineStates().edit(known).lastAgentStateKey = "k";
    asking->send("session_list_req", {});
    QStringList types;
    for (int i = 0; i < 3; ++i) {
        const auto message = asking->next();
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->sealed);
        types << message->type;
    }
    EXPECT_EQ(types, QStringList({"session_list", "system_metrics", "ardenta_state"}));
    EXPECT_FALSE(engineState(*core, known).lastAgentStateKey);
    EXPECT_TRUE(other->silentFor(200ms));
}

TEST_F(DispatcherTest, TokensAreKeptAndThePushTokenIsAnsweredWithThePushKey) {
    auto phone = pairedPhone();
    inside().pushToStartSent.set(false);
    inside().lastActivityCounts.set(std::make_tuple(1, 2, 3));

    phone->send("push_token",
                {{"token", ""}, {"environment", "development"}, {"bundleID", "app.x"}});
    const auto reply = phone->next();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->type, "push_key");
    EXPECT_TRUE(reply->sealed);
    const QByteArray pushKey =
        QByteArray::fromBase64(reply->payload.value("key").toString().toLatin1());
    EXPECT_EQ(pushKey.size(), 32);
    EXPECT_EQ(secrets->items.value("app.vantle.agent/push-key-v1"), pushKey);
    EXPECT_EQ(inside().pushToken(), std::optional<QString>(""));
    EXPECT_EQ(inside().pushEnv(), "development");
    EXPECT_EQ(inside().pushTopic(), "app.x");
    UserDefaults reread;
    EXPECT_EQ(reread.string("push.token"), std::optional<QString>(""));
    EXPECT_EQ(reread.string("push.env"), "development");
    EXPECT_EQ(reread.string("push.topic"), "app.x");

    phone->send("activity_token",
                {{"token", ""}, {"environment", "sandbox"}, {"bundleID", "app.a"}});
    phone->send("push_to_start_token",
                {{"token", "start"}, {"environment", "production"}, {"bundleID", "app.s"}});
    ASSERT_TRUE(waitUntil([&] { return inside().pushToStartToken() == "start"; }));
    EXPECT_EQ(inside().activityPushToken(), std::nullopt);
    EXPECT_FALSE(inside().pushToStartSent()) << "an empty activity token leaves it";
    EXPECT_EQ(inside().lastActivityCounts(), std::nullopt);
    EXPECT_EQ(inside().activityTopic(), "app.s");
    EXPECT_EQ(inside().pushEnv(), "production") << "the last message received wins";
    EXPECT_EQ(UserDefaults().string("push.env"), "development") << "only push_token stores it";

    phone->send("activity_token",
                {{"token", "live"}, {"environment", "sandbox"}, {"bundleID", "app.a"}});
    ASSERT_TRUE(waitUntil([&] { return inside().activityPushToken() == "live"; }));
    EXPECT_TRUE(inside().pushToStartSent());
    EXPECT_EQ(inside().activityTopic(), "app.a");
    EXPECT_TRUE(phone->silentFor(100ms)) << "the Live Activity tokens get no reply";
}

TEST_F(DispatcherTest, CommandsWithoutARecordOrAnAnswerChangeNothing) {
    auto phone = pairedPhone();
    phone->send("approve_file_change",
                {{"changeID", QUuid::createUuid().toString(QUuid::WithoutBraces)}});
    phone->send("reject_file_change", {{"changeID", "not a uuid"}});
    phone->send("heartbeat", {});
    phone->send("push_token", {{"token", "no environment"}});
    EXPECT_TRUE(phone->silentFor(200ms));
    EXPECT_EQ(inside().pushToken(), std::nullopt) << "a payload that does not decode is dropped";
}

TEST_F(DispatcherTest, PartsGetTheRequestsThatDecode) {
    auto phone = pairedPhone();
    const QUuid change = QUuid::createUuid();
    const QUuid session = QUuid::createUuid();
    const QString changeText = change.toString(QUuid::WithoutBraces);
    phone->send("approve_file_change", {{"changeID", changeText}});
    phone->send("reject_file_change", {{"changeID", changeText}});
    phone->send("reject_file_change", {{"changeID", "not a uuid"}});
    phone->send("chat_request",
                {{"sessionID", session.toString(QUuid::WithoutBraces)}, {"stableKey", "k"}});
    phone->send("chat_request", {{"stableKey", "no session id"}});
    phone->send("ardenta_set", {{"enabled", true},
                                {"mode", "timed"},
                                {"durationSeconds", 90},
                                {"keepDisplayAwake", true}});
    phone->send("ardenta_set",
                {{"enabled", true}, {"mode", "sometimes"}, {"keepDisplayAwake", false}});
    phone->send("ardenta_set", {{"enabled", false}, {"mode", "off"}, {"keepDisplayAwake", false}});
    phone->send("ardenta_set", {{"mode", "off"}});
    // A search over no transcripts finds nothing; commands of an unknown
    // session go unanswered.
    phone->send("search_request", {{"query", "parser"}});
    phone->send("slash_commands_req", {{"sessionID", session.toString(QUuid::WithoutBraces)}});

    ASSERT_TRUE(waitUntil([&] { return ardenta->disables == 1; }));
    EXPECT_EQ(watcher->approved, QList<QUuid>({change}));
    EXPECT_EQ(watcher->rejected, QList<QUuid>({change}));
    ASSERT_EQ(tailers->requests.size(), 1);
    EXPECT_EQ(tailers->requests.at(0).sessionID, session);
    EXPECT_EQ(tailers->requests.at(0).stableKey, "k");
    using Mode = ArdentaController::Mode;
    EXPECT_EQ(ardenta->enables,
              QList<RecordingArdentaController::Enable>(
                  {{Mode::timed, 90.0, true}, {Mode::indefinite, std::nullopt, false}}));
    const auto results = phone->next();
    ASSERT_TRUE(results);
    EXPECT_EQ(results->type, "search_results");
    EXPECT_TRUE(results->payload.value("matches").toArray().isEmpty());
    EXPECT_TRUE(phone->silentFor(200ms));
}

// A phone whose clock steps back after 600 messages has every message refused
// by the replay window; they keep its connection no longer than the silence
// limit (and a sweep), and on its next connection, with a new key, it is
// answered again.
TEST_F(DispatcherTest, APhoneWhoseClockStepsBackIsClosedAndAnsweredAfterReconnecting) {
    auto phone = pairedPhone();
    const QUuid device = phone->deviceID();
    const double start = QDateTime::currentSecsSinceEpoch();
    for (int i = 0; i < 600; ++i)
        phone->sendRaw(
            TestPhone::sealedEnvelope(phone->sessionKey(), stamped("heartbeat", start + i * 0.01)));
    phone->sendRaw(
        TestPhone::sealedEnvelope(phone->sessionKey(), stamped("metrics_subscribe", start + 7)));
    ASSERT_TRUE(answered(*phone, true));

    // An hour back: refused, heartbeats included, every 5 s of silence limit
    // and sweep period.
    const double back = start - 3600;
    phone->sendRaw(
        TestPhone::sealedEnvelope(phone->sessionKey(), stamped("metrics_subscribe", back)));
    EXPECT_TRUE(phone->silentFor(200ms));
    const auto limit = std::chrono::milliseconds(LocalWebSocketServer::kSilenceLimitMs) +
                       LocalWebSocketServer::kSweepPeriod;
    for (auto passed = 0ms; passed < limit && phone->isConnected(); passed += 5s) {
        phone->sendRaw(
            TestPhone::sealedEnvelope(phone->sessionKey(), stamped("heartbeat", back + 1)));
        // The server has read the heartbeat before the clock moves on.
        if (!phone->pingAnswered())
            break;
        clock.advance(5s);
    }
    ASSERT_TRUE(waitUntil([&] { return !phone->isConnected(); }));

    // Its next connection has a new key, and with it a new window.
    auto again = connectPhone(device);
    ASSERT_TRUE(again->pair(code()));
    ASSERT_TRUE(again->waitFor("ardenta_state"));
    again->sendRaw(
        TestPhone::sealedEnvelope(again->sessionKey(), stamped("metrics_subscribe", back + 2)));
    EXPECT_TRUE(answered(*again, true));
}

// Sealed messages of the Mac's own types, sent back with the Mac's clock far
// ahead of the phone's, are dropped before the replay window sees them: the
// phone's own messages still get through.
TEST_F(DispatcherTest, TheMacsOwnSealedMessagesSentBackMoveNoWindow) {
    auto phone = pairedPhone();
    const double now = QDateTime::currentSecsSinceEpoch();
    const QStringList own = {"system_metrics", "session_list", "key_exchange", "pairing_offer",
                             "output_chunk"};
    for (int i = 0; i < 2 * ReplayGuard::kWindow; ++i)
        phone->sendRaw(TestPhone::sealedEnvelope(phone->sessionKey(),
                                                 stamped(own[i % own.size()], now + 3600 + i)));
    phone->sendRaw(
        TestPhone::sealedEnvelope(phone->sessionKey(), stamped("metrics_subscribe", now)));
    EXPECT_TRUE(answered(*phone, true));
    EXPECT_TRUE(phone->isConnected());
}
