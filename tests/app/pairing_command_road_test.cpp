// `vantle-agent pairing ...` against the built agent running headless, with
// phones that reach it through the test relay and on the local network.
#include "agent_process_test.h"

#include "link/pairing_tag.h"
#include "link/relay_room.h"
#include "platform/user_defaults.h"
#include "support/test_relay.h"

#include <QDir>
#include <QProcess>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

struct CommandRun {
    int exitCode = -1;
    QString out;
    QString err;
};

class PairingCommandRoadTest : public AgentProcessTest {
protected:
    void SetUp() override {
        AgentProcessTest::SetUp();
        UserDefaults defaults;
        defaults.setString("relayWSURL", relay.url().toString());
    }

    // The program run as `vantle-agent pairing <words>`, in the same home.
    static CommandRun pairing(const QStringList& words) {
        QProcess process;
        process.start(VANTLE_AGENT_PATH, QStringList{"pairing"} + words);
        EXPECT_TRUE(process.waitForFinished(30000));
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                QString::fromUtf8(process.readAllStandardError())};
    }

    // A phone in the relay's room of `code`.
    std::unique_ptr<TestPhone> relayPhone(const QString& code) {
        auto phone = std::make_unique<TestPhone>();
        EXPECT_TRUE(phone->connectTo(relay.url()));
        phone->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                           .arg(relayRoomForPairingCode(code))
                           .toUtf8());
        return phone;
    }

    // Until `pairing status` lists a request with the tag of `phone`'s key.
    bool waitForRequest(const TestPhone& phone) {
        const QString line = "  " + pairingTag(phone.publicKey()) + "  \"Test Phone\"";
        return waitUntil([&] { return pairing({"status"}).out.contains(line); }, 30s);
    }

    // A phone of `code` whose request waits. The agent takes one new request
    // through the relay per 10 s: one refused as too soon is made again once
    // its refusal came, until the agent takes it.
    std::unique_ptr<TestPhone> pendingRelayPhone(const QString& code) {
        std::unique_ptr<TestPhone> phone;
        const bool taken = waitUntil(
            [&] {
                phone = relayPhone(code);
                phone->sendHandshake(code);
                const QString line = "  " + pairingTag(phone->publicKey()) + "  \"Test Phone\"";
                bool refused = false;
                const bool answered = waitUntil(
                    [&] {
                        refused = phone->waitFor("pairing_rejected", 100ms).has_value();
                        return refused || pairing({"status"}).out.contains(line);
                    },
                    30s);
                if (answered && !refused)
                    return true;
                phone->close();
                return false;
            },
            60s);
        EXPECT_TRUE(taken);
        return phone;
    }

    static bool rejectedFor(const std::optional<PhoneMessage>& message, const QString& words) {
        return message && message->payload.value("reason").toString().contains(words);
    }

    TestRelay relay;
};

} // namespace

TEST_F(PairingCommandRoadTest, StatusApproveDenyAndRevokeReachTheRunningAgent) {
    const CommandRun alone = pairing({"status"});
    EXPECT_EQ(alone.exitCode, 3);
    EXPECT_TRUE(alone.err.startsWith("vantle-agent: no Vantle agent of this user is running"))
        << alone.err.toStdString();
    const CommandRun typo = pairing({"approve", "0000"});
    EXPECT_EQ(typo.exitCode, 2);
    EXPECT_TRUE(typo.err.contains("is not a pairing tag")) << typo.err.toStdString();

    const quint16 port = startAgent();
    ASSERT_NE(port, 0);
    const auto code = pairingCode();
    ASSERT_TRUE(code);
    ASSERT_TRUE(waitUntil([&] { return relay.macConnected(); }, 30s));

    // Turned down by its tag: that phone hears it, and the tag is gone.
    auto stranger = relayPhone(*code);
    stranger->sendHandshake(*code);
    ASSERT_TRUE(waitForRequest(*stranger));
    const QString strangerTag = pairingTag(stranger->publicKey());
    const CommandRun denied = pairing({"deny", strangerTag.toUpper()});
    EXPECT_EQ(denied.exitCode, 0);
    EXPECT_EQ(denied.out, "denied the request " + strangerTag + "\n");
    EXPECT_TRUE(rejectedFor(stranger->waitFor("pairing_rejected"), "declined"));
    const CommandRun again = pairing({"deny", strangerTag});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("no pending request has the tag " + strangerTag))
        << again.err.toStdString();
    stranger->close();

    // Approved by its tag: the key exchange goes to that phone's key.
    auto phone = pendingRelayPhone(*code);
    ASSERT_TRUE(waitForRequest(*phone));
    const CommandRun approved = pairing({"approve", pairingTag(phone->publicKey())});
    EXPECT_EQ(approved.exitCode, 0) << approved.err.toStdString();
    const auto exchange = phone->waitFor("key_exchange");
    ASSERT_TRUE(exchange);
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, *code));
    ASSERT_TRUE(phone->waitFor("pairing_offer"));
    const CommandRun status = pairing({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_TRUE(status.out.startsWith("Pairing code: " + *code + "\nPaired devices: 1\n  " +
                                      phone->deviceID().toString(QUuid::WithoutBraces).toUpper() +
                                      "\nPending requests: none\n"))
        << status.out.toStdString();

    // Revoked: a new code, the relay in the new room at once, the phone told.
    const int hellos = int(relay.macHellos.size());
    const CommandRun revoked = pairing({"revoke"});
    EXPECT_EQ(revoked.exitCode, 0);
    const auto newCode = pairingCode();
    ASSERT_TRUE(newCode);
    EXPECT_NE(*newCode, *code);
    EXPECT_EQ(revoked.out,
              "every paired device was revoked; the new pairing code is " + *newCode + "\n");
    const auto reset = phone->waitFor("pairing_rejected");
    ASSERT_TRUE(rejectedFor(reset, "reset")) << (reset ? reset->raw.toStdString() : "nothing");
    EXPECT_TRUE(reset->sealed);
    ASSERT_TRUE(waitUntil([&] { return relay.macHellos.size() > hellos; }, 30s));
    EXPECT_EQ(relay.macHellos.last().value("room").toString(), relayRoomForPairingCode(*newCode));
    EXPECT_TRUE(pairing({"status"}).out.contains("Paired devices: none\n"));

    // The old code pairs no one, on the local network or in the new room.
    TestPhone local;
    ASSERT_TRUE(local.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port))));
    local.sendHandshake(*code);
    EXPECT_TRUE(rejectedFor(local.waitFor("pairing_rejected"), "Wrong or missing pairing code"));
    ASSERT_TRUE(waitUntil([&] { return relay.macConnected(); }, 30s));
    auto late = relayPhone(*newCode);
    late->sendHandshake(*code);
    EXPECT_TRUE(rejectedFor(late->waitFor("pairing_rejected"), "Wrong or missing pairing code"));
}

// Pairings on file that cannot be read are kept aside, and the agent says
// where in one line.
TEST_F(PairingCommandRoadTest, AnUndecodablePairingFileIsKeptAsideWithItsLine) {
    const QString folder = AppPaths::supportDirectory();
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + "/pairing.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"code":"K7M2XQ","pairedDevices":["6F9619FF-)");
    file.close();

    agent.setProcessChannelMode(QProcess::SeparateChannels);
    agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
    ASSERT_TRUE(agent.waitForStarted(10000));
    QByteArray err;
    ASSERT_TRUE(waitUntil(
        [&] {
            agent.waitForReadyRead(100);
            err += agent.readAllStandardError();
            return err.contains('\n');
        },
        30s));
    const QStringList kept = QDir(folder).entryList({"pairing.json.unreadable-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(err.left(err.indexOf('\n') + 1),
              "vantle-agent: the pairings could not be read and were reset (a new pairing code); "
              "the old file is kept at " +
                  QFile::encodeName(folder + "/" + kept.first()) + "\n");
    EXPECT_NE(pairingCode(), "K7M2XQ");
}
