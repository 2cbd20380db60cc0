#include "relay_approval_fixture.h"

#include "link/pairing_store.h"
#include "appinfo/app_paths.h"
#include "support/private_bus.h"
#include "support/raw_websocket_client.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class PairingRoadTest : public CoreTest {
protected:
    QJsonObject storedPairingFile() const {
        QFile file(PairingStore::fileURL());
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(file.readAll()).object();
    }
};

// The core on the desktop's own secret store while its Secret Service cannot
// be used, after it once held the identity.
class UnusableKeychainTest : public CoreTest {
protected:
    void adjust(AgentCore::Options& options) override {
        files.markKeychainHeldItems();
        options.secrets = SecretStore::createDefault(AppPaths::secretsDirectory());
    }
    QStringList secretFiles() const {
        return QDir(files.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    UnusableSecretService service;
    FileSecretStore files{AppPaths::secretsDirectory()};
};

ProcessInfo agentNamed(const QString& name) {
    ProcessInfo info;
    info.pid = 4242;
    info.name = name;
    info.cwd = "/work/" + name;
    info.kind = ProcessKind::claudeCode("/work/" + name);
    info.stableKey = "agent:claudeCode:ttys001:/work/" + name;
    return info;
}

} // namespace

TEST_F(PairingRoadTest, NewPhonePairsWithTheCodeAndGetsTheSnapshotSealedInOrder) {
    AgentSession* waiting = addSession(agentNamed("waiting"));
    waiting->setState(SessionState::waitingForInput);
    PushPromptPayload prompt;
    prompt.sessionID = waiting->id().toString(QUuid::WithoutBraces).toUpper();
    prompt.question = QStringLiteral("Allow edit?");
    prompt.options = {{"Yes", "1"}, {"No", "2"}};
    inside().engineStates().edit(waiting->id()).lastPushPrompt = prompt;
    inside().engineStates().edit(waiting->id()).hookOverrideExpiry = clock.now().addSecs(-5);

    auto phone = connectPhone();
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    phone->sendHandshake(" " + code().toLower() + " ");

    const auto exchange = phone->next();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->type, "key_exchange");
    EXPECT_FALSE(exchange->sealed);
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, code())) << "signature must verify";
    EXPECT_EQ(phone->serverIdentity(), inside().identityStore()->publicKey());

    QStringList order;
    for (int i = 0; i < 5; ++i) {
        const auto message = phone->next();
        ASSERT_TRUE(message);
        EXPECT_TRUE(message->sealed) << message->type.toStdString();
        order << message->type;
        if (message->type == "pairing_offer") {
            EXPECT_FALSE(message->payload.value("displayName").toString().isEmpty());
        }
        if (message->type == "agent_state") {
            EXPECT_EQ(message->payload.value("state"), "waitingForInput");
            EXPECT_EQ(message->payload.value("question"), "Allow edit?");
            EXPECT_EQ(message->payload.value("options").toArray().size(), 2);
        }
        if (message->type == "ardenta_state") {
            EXPECT_EQ(message->payload.value("mode"), "off");
        }
    }
    EXPECT_EQ(order, QStringList({"pairing_offer", "session_list", "agent_state", "system_metrics",
                                  "ardenta_state"}));
    EXPECT_TRUE(phone->silentFor(100ms));

    EXPECT_EQ(inside().authenticatedClients().size(), 1);
    EXPECT_EQ(inside().sessionKeys().size(), 1);
    EXPECT_TRUE(store->pairedDevices.contains(phone->deviceID()));
    const QJsonArray saved = storedPairingFile().value("pairedDevices").toArray();
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(QUuid::fromString(saved.first().toString()), phone->deviceID());

    // Both sides hold the same key: the Mac answers what the phone seals.
    phone->send("metrics_subscribe", {});
    const auto metrics = phone->next();
    ASSERT_TRUE(metrics);
    EXPECT_EQ(metrics->type, "system_metrics");
    EXPECT_TRUE(metrics->sealed);
}

TEST_F(PairingRoadTest, WrongCodesAreRefusedWithTheExactTextAndTheConnectionMayTryAgain) {
    auto phone = connectPhone();
    const std::optional<QString> badCodes[] = {code() + "\n", std::nullopt, "ZZZZZZ",
                                               code().left(5)};
    for (const auto& bad : badCodes) {
        phone->sendHandshake(bad);
        const auto refusal = phone->next();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->type, "pairing_rejected");
        EXPECT_FALSE(refusal->sealed);
        EXPECT_EQ(refusal->payload.value("reason").toString(),
                  QString::fromUtf8("Wrong or missing pairing code \u2014 check the 6-character "
                                    "code in the Vantle menu bar on your Mac."));
    }
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    EXPECT_TRUE(store->pairedDevices.isEmpty());
    EXPECT_TRUE(phone->isConnected());

    EXPECT_TRUE(phone->pair("\t" + code()));
}

TEST_F(PairingRoadTest, APairedDeviceIdPairsWithoutTheCode) {
    const QUuid deviceID = QUuid::createUuid();
    {
        auto first = connectPhone(deviceID);
        ASSERT_TRUE(first->pair(code()));
    }
    for (const std::optional<QString>& sent :
         {std::optional<QString>(), std::optional<QString>("WRONG1")}) {
        auto again = connectPhone(deviceID);
        again->sendHandshake(sent);
        const auto exchange = again->next();
        ASSERT_TRUE(exchange);
        ASSERT_EQ(exchange->type, "key_exchange");
        // The key is derived with the Mac's code, whatever the phone sent.
        ASSERT_TRUE(again->acceptKeyExchange(*exchange, code()));
        const auto offer = again->next();
        ASSERT_TRUE(offer);
        EXPECT_EQ(offer->type, "pairing_offer");
        EXPECT_TRUE(offer->sealed);
    }
}

TEST_F(PairingRoadTest, AMissingOrBadPhoneKeyGetsTheKeyExchangeRefusalButTheDeviceStaysPaired) {
    const QByteArray badKeys[] = {QByteArray(), QByteArray(31, 'k')};
    for (const QByteArray& badKey : badKeys) {
        store->pairedDevices.clear();
        auto phone = connectPhone();
        phone->sendHandshake(code(), badKey);
        const auto refusal = phone->next();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->type, "pairing_rejected");
        EXPECT_FALSE(refusal->sealed);
        EXPECT_EQ(refusal->payload.value("reason").toString(),
                  "Couldn't set up an encrypted session. Update Vantle on your phone and pair "
                  "again.");
        EXPECT_TRUE(store->pairedDevices.contains(phone->deviceID()));
        EXPECT_TRUE(inside().authenticatedClients().isEmpty());
        EXPECT_TRUE(inside().sessionKeys().isEmpty());

        // A proper key and no code: paired by device id.
        phone->sendHandshake(std::nullopt);
        const auto exchange = phone->next();
        ASSERT_TRUE(exchange);
        EXPECT_EQ(exchange->type, "key_exchange");
        ASSERT_TRUE(phone->acceptKeyExchange(*exchange, code()));
        EXPECT_TRUE(phone->waitFor("ardenta_state").has_value());
        phone->close();
        ASSERT_TRUE(waitUntil([&] { return inside().authenticatedClients().isEmpty(); }));
    }
}

TEST_F(PairingRoadTest, PairingAgainOnAPairedConnectionSealsTheExchangeWithTheOldKey) {
    auto phone = pairedPhone();
    const QByteArray oldKey = phone->sessionKey();
    phone->sendHandshake(std::nullopt); // sealed with the old key
    const auto exchange = phone->next();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->type, "key_exchange");
    EXPECT_TRUE(exchange->sealed);
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, code()));
    EXPECT_NE(phone->sessionKey(), oldKey);
    const auto offer = phone->next();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->type, "pairing_offer");
    EXPECT_TRUE(offer->sealed) << "sealed with the new key";
}

// A reset really revokes: every phone is told (sealed with its old key), loses
// its key and its connection, and the old code no longer pairs.
TEST_F(PairingRoadTest, ResetRevokesEveryPhoneTellsEachAndMakesANewCode) {
    auto first = pairedPhone();
    auto second = pairedPhone();
    const QString codeBefore = code();
    inside().pairing().resetPairing();
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    EXPECT_NE(code(), codeBefore);
    const QJsonObject file = storedPairingFile();
    EXPECT_EQ(file.value("code").toString(), code());
    EXPECT_TRUE(file.value("pairedDevices").toArray().isEmpty());

    for (TestPhone* phone : {first.get(), second.get()}) {
        const auto notice = phone->next();
        ASSERT_TRUE(notice);
        EXPECT_EQ(notice->type, "pairing_rejected");
        EXPECT_TRUE(notice->sealed);
        EXPECT_EQ(notice->payload.value("reason").toString(),
                  QString::fromUtf8("This Mac was reset \u2014 pair again to reconnect."));
        EXPECT_TRUE(waitUntil([&] { return !phone->isConnected(); }));
    }
    EXPECT_TRUE(inside().sessionKeys().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));

    // The old code is refused; the new one pairs, on a fresh key.
    auto again = connectPhone(first->deviceID());
    again->sendHandshake(codeBefore);
    const auto refusal = again->next();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->type, "pairing_rejected");
    EXPECT_EQ(refusal->payload.value("reason").toString(), PairingHandler::kWrongCodeReason);
    EXPECT_TRUE(again->pair(code()));
}

TEST_F(PairingRoadTest, GuessingIsThrottledPerAddressUntilAMinutePassesWithoutAFailure) {
    const QUuid pairedID = QUuid::createUuid();
    store->pairedDevices.insert(pairedID);

    auto guesser = connectPhone();
    for (int i = 0; i < 5; ++i) {
        guesser->sendHandshake(QStringLiteral("WRONG%1").arg(i));
        const auto refusal = guesser->next();
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->type, "pairing_rejected");
    }
    // Now even the right code is refused from that address, with the same
    // text (the silent guesser is swept meanwhile; a new connection counts alike).
    clock.advance(59s);
    auto patient = connectPhone();
    patient->sendHandshake(code());
    const auto held = patient->next();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->type, "pairing_rejected");
    EXPECT_EQ(held->payload.value("reason").toString(), PairingHandler::kWrongCodeReason);
    EXPECT_EQ(store->pairedDevices.size(), 1);

    // A paired device id is not held up.
    auto known = connectPhone(pairedID);
    known->sendHandshake(std::nullopt);
    const auto exchange = known->next();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->type, "key_exchange");

    // A minute after the last real guess the code is compared again.
    clock.advance(1s);
    auto later = connectPhone();
    EXPECT_TRUE(later->pair(code()));
}

TEST_F(PairingRoadTest, AKeyOutsideStrictBase64CountsAsNoKey) {
    auto phone = connectPhone();
    QJsonObject payload = phone->handshakePayload(code());
    const QString padded = payload.value("clientPub").toString();
    ASSERT_TRUE(padded.endsWith('='));
    const QString variants[] = {QString(padded).remove('='), " " + padded,
                                QString(padded).replace('+', '-').replace('/', '_')};
    for (const QString& text : variants) {
        if (text == padded)
            continue; // no '+' or '/' in this key to swap
        payload.insert("clientPub", text);
        phone->send("handshake", payload);
        const auto refusal = phone->next();
        ASSERT_TRUE(refusal) << qPrintable(text);
        EXPECT_EQ(refusal->type, "pairing_rejected") << qPrintable(text);
        EXPECT_TRUE(inside().clientPubByClient().isEmpty());
    }
}

TEST_F(PairingRoadTest, PhonesBehindTheRelayShareOneClientThatAPeerLeavingUnpairs) {
    const QUuid relay = inside().relayClientID();
    TestPhone phone;
    store->pairedDevices.insert(phone.deviceID()); // no approval through the relay
    auto handshake = [&] {
        return TestPhone::envelopeFor(
            "handshake",
            QJsonDocument(phone.handshakePayload(code())).toJson(QJsonDocument::Compact));
    };
    inside().relayConnection().onPeerJoined();
    inside().relayConnection().onPeerJoined();
    inside().relayConnection().onData(handshake());
    ASSERT_TRUE(waitUntil([&] { return inside().authenticatedClients().contains(relay); }));
    EXPECT_EQ(inside().connectedDevices(), 2);
    EXPECT_TRUE(inside().sessionKeys().contains(relay));

    inside().relayConnection().onPeerLeft();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 1; }));
    EXPECT_FALSE(inside().authenticatedClients().contains(relay));
    EXPECT_FALSE(inside().sessionKeys().contains(relay));
    EXPECT_FALSE(inside().clientPubByClient().contains(relay));

    inside().relayConnection().onPeerLeft();
    inside().relayConnection().onPeerLeft();
    ASSERT_TRUE(waitUntil([&] { return inside().connectedDevices() == 0; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(inside().connectedDevices(), 0) << "never below zero";
}

TEST_F(PairingRoadTest, ApprovingAPendingRequestPairsThePhoneAndDenyingTellsIt) {
    ConnectionIDs connected(inside().localServer());
    auto phone = connectPhone();
    ASSERT_TRUE(waitUntil([&] { return connected.ids.size() == 1; }));
    const QUuid clientID = connected.ids.first();
    phone->sendHandshake(QStringLiteral("WRONG9"));
    ASSERT_EQ(phone->next()->type, "pairing_rejected");
    EXPECT_TRUE(inside().clientPubByClient().isEmpty()) << "a refused handshake leaves no key";

    const PendingPairing request{QUuid::createUuid(), clientID, phone->deviceID(), "Test Phone",
                                 phone->publicKey()};
    // A request that is not in the list is not answered: its connection may
    // be someone else's by now.
    inside().pairing().answer(PairingRequestChoice::withID(request.id), PairingVerdict::deny);
    EXPECT_TRUE(phone->silentFor(100ms));
    inside().pendingPairings.edit([&](auto& pending) { pending.append(request); });
    inside().pairing().answer(PairingRequestChoice::withID(request.id), PairingVerdict::deny);
    const auto denial = phone->next();
    ASSERT_TRUE(denial);
    EXPECT_EQ(denial->type, "pairing_rejected");
    EXPECT_EQ(denial->payload.value("reason").toString(), "The Mac owner declined this device.");
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    EXPECT_TRUE(inside().pendingPairings().isEmpty());

    inside().pendingPairings.edit([&](auto& pending) { pending.append(request); });
    inside().pairing().answer(PairingRequestChoice::withID(request.id), PairingVerdict::approve);
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
    EXPECT_TRUE(store->pairedDevices.contains(phone->deviceID()));
    const auto exchange = phone->next();
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->type, "key_exchange");
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, code()));
    const auto offer = phone->next();
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->type, "pairing_offer");
    EXPECT_TRUE(offer->sealed);
    EXPECT_TRUE(inside().authenticatedClients().contains(clientID));
}

// The identity cannot be read: the core starts on a key for this run, a phone
// pairs with it, and no key lands in a file in place of the keychain's.
TEST_F(UnusableKeychainTest, StartsAndPairsWithoutWritingAKeyAnywhere) {
    if (!service.ready())
        GTEST_SKIP() << service.why.toStdString();
    const QStringList before = secretFiles();
    auto phone = pairedPhone();
    EXPECT_TRUE(inside().authenticatedClients().contains(onlyClient()));
    EXPECT_TRUE(store->pairedDevices.contains(phone->deviceID()));
    // No push key can be had: none is made up and sent, none is stored.
    phone->send("push_token",
                {{"token", "abc"}, {"environment", "sandbox"}, {"bundleID", "app.vantle"}});
    EXPECT_FALSE(phone->waitFor("push_key", 500ms));
    EXPECT_EQ(secretFiles(), before);
}

// Someone on the network holds and churns connections that never
// authenticate: a paired phone from elsewhere still connects and is answered.
TEST_F(PairingRoadTest, AFloodOfStrangersFromOneAddressLeavesAPairedPhoneServed) {
    const QUuid pairedID = QUuid::createUuid();
    store->pairedDevices.insert(pairedID);
    const QByteArray junk = RawWebSocketClient::frame("junk");
    std::vector<std::unique_ptr<RawWebSocketClient>> strangers;
    for (int i = 0; i < 200; ++i) {
        auto stranger = std::make_unique<RawWebSocketClient>();
        ASSERT_TRUE(stranger->connectTo(inside().localServer().serverPort(), "127.0.0.2"));
        stranger->sendUpgrade();
        stranger->sendAll(junk);
        strangers.push_back(std::move(stranger));
    }
    // All but the few that fit are closed at once.
    ASSERT_TRUE(waitUntil([&] {
        return std::count_if(strangers.begin(), strangers.end(), [](const auto& s) {
                   return s->closedByServer();
               }) == 200 - LocalWebSocketServer::kMaxStrangersPerAddress;
    }));

    auto phone = connectPhone(pairedID);
    phone->sendHandshake(std::nullopt);
    const auto exchange = phone->next(kWaitLimit);
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->type, "key_exchange");
    // The phone, admitted by its device id alone, counts with them until it
    // shows its key.
    EXPECT_EQ(inside().localServer().strangerCount(),
              LocalWebSocketServer::kMaxStrangersPerAddress + 1);
}

// A device id travels in clear: whoever saw it gets the key exchange, but
// cannot open it. Its connections are held to the strangers' limits and never
// push out the phone, even one that has not yet sealed a message.
TEST_F(PairingRoadTest, AReplayedDeviceIdHoldsFewConnectionsAndNeverPushesOutThePhone) {
    const QUuid deviceID = QUuid::createUuid();
    {
        auto first = connectPhone(deviceID);
        ASSERT_TRUE(first->pair(code()));
    }
    // The phone comes back and is keyed; it has sent nothing sealed yet.
    auto phone = connectPhone(deviceID);
    ASSERT_TRUE(phone->pair(code()));

    std::vector<std::unique_ptr<TestPhone>> replays;
    for (int i = 0; i < LocalWebSocketServer::kMaxConnectionsPerDevice + 1; ++i) {
        replays.push_back(connectPhone(deviceID));
        replays.back()->sendHandshake(std::nullopt);
        const auto exchange = replays.back()->waitFor("key_exchange");
        ASSERT_TRUE(exchange) << i;
    }
    EXPECT_EQ(inside().localServer().strangerCount(), int(replays.size()) + 1);
    phone->send("session_list_req", {});
    EXPECT_TRUE(phone->waitFor("session_list"));
    EXPECT_TRUE(phone->isConnected());
    EXPECT_TRUE(
        waitUntil([&] { return inside().localServer().strangerCount() == int(replays.size()); }));
}
