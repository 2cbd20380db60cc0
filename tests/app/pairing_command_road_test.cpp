// `vantle-agent pairing ...` against the built agent running headless, with
// phones that reach it through the test relay and on the local network.
#include "agent_process_test.h"
#include "handshake_flood.h"

#include "appinfo/user_defaults.h"
#include "link/relay_room.h"
#include "support/planted_files.h"
#include "support/test_relay.h"

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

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
        const QString line = "  " + phone.tag() + "  from \"Test Phone\", waiting ";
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
                const QString line = "  " + phone->tag() + "  from \"Test Phone\", waiting ";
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

    // Starts the agent with its standard error read here into `err`, until
    // `said` holds for what it wrote.
    bool startSaying(const std::function<bool(const QByteArray&)>& said, QByteArray& err) {
        agent.setProcessChannelMode(QProcess::SeparateChannels);
        agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(freePort())});
        if (!agent.waitForStarted(10000))
            return false;
        const auto heard = [&] {
            agent.waitForReadyRead(100);
            err += agent.readAllStandardError();
            return said(err);
        };
        return waitUntil(heard, 30s);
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
    const QString strangerTag = stranger->tag();
    const CommandRun denied = pairing({"deny", strangerTag.toUpper()});
    EXPECT_EQ(denied.exitCode, 0);
    EXPECT_EQ(denied.out, "denied the request " + strangerTag + " from \"Test Phone\"\n");
    EXPECT_TRUE(rejectedFor(stranger->waitFor("pairing_rejected"), "declined"));
    const CommandRun again = pairing({"deny", strangerTag});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains("no pending request has the tag " + strangerTag))
        << again.err.toStdString();
    stranger->close();

    // Approved by its tag: the key exchange goes to that phone's key.
    auto phone = pendingRelayPhone(*code);
    ASSERT_TRUE(waitForRequest(*phone));
    const CommandRun approved = pairing({"approve", phone->tag()});
    EXPECT_EQ(approved.exitCode, 0) << approved.err.toStdString();
    const auto exchange = phone->waitFor("key_exchange");
    ASSERT_TRUE(exchange);
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, *code));
    ASSERT_TRUE(phone->waitFor("pairing_offer"));
    const CommandRun status = pairing({"status"});
    EXPECT_EQ(status.exitCode, 0);
    EXPECT_TRUE(status.out.startsWith("Pairing code: " + *code + "\nPaired devices: 1\n  " +
                                      phone->deviceID().toString(QUuid::WithoutBraces).toUpper() +
                                      "  \"Test Phone\"\nPending requests: none\n"))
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

// On the agent's own console: the user's request ends as a room member
// leaves, another asks at once under the same name, and a bare "approve"
// admits no one and says why; "approve TAG" admits that request alone.
TEST_F(PairingCommandRoadTest, ABareApproveOnTheConsoleAdmitsNoRequestTheUserWasNotShown) {
    ASSERT_NE(startListeningAgent(), 0);
    const auto code = pairingCode();
    ASSERT_TRUE(code);
    ASSERT_TRUE(waitUntil([&] { return relay.macConnected(); }, 30s));
    const auto said = [&] {
        QFile file(console());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const auto saysSoon = [&](const QString& line) {
        return waitUntil([&] { return said().contains(line); }, 30s);
    };
    const auto type = [&](const QString& line) {
        agent.write((line + "\n").toUtf8());
        return agent.waitForBytesWritten(10000);
    };

    auto member = relayPhone(*code);
    auto user = pendingRelayPhone(*code);
    ASSERT_TRUE(saysSoon("request " + user->tag() +
                         " from \"Test Phone\" asks to pair through the relay; type \"approve\" "
                         "or \"deny\" and Enter\n"));
    // The next request through the relay is taken 10 s after this one: the
    // user's ends then, so that another can ask at once.
    const QRegularExpression waited("  " + user->tag() + "  from \"Test Phone\", waiting (\\d+) s");
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto match = waited.match(pairing({"status"}).out);
            return match.hasMatch() && match.captured(1).toInt() > 10;
        },
        30s));
    member->close();
    ASSERT_TRUE(saysSoon("request " + user->tag() + " ended: the phone left\n"));
    auto other = pendingRelayPhone(*code);
    ASSERT_TRUE(saysSoon("request " + other->tag() +
                         " from \"Test Phone\" asks to pair through the relay; type \"approve " +
                         other->tag() + "\" or \"deny " + other->tag() + "\" and Enter\n"));

    ASSERT_TRUE(type("approve"));
    ASSERT_TRUE(saysSoon("request " + other->tag() +
                         " from \"Test Phone\" came within 5 seconds of your last answer or of "
                         "another request, so \"approve\" alone answers none; type \"approve "
                         "TAG\""));
    const CommandRun waiting = pairing({"status"});
    EXPECT_TRUE(waiting.out.contains("Paired devices: none\nPending requests: 1\n  " +
                                     other->tag() + "  from"))
        << waiting.out.toStdString();

    ASSERT_TRUE(type("approve " + other->tag()));
    const auto exchange = other->waitFor("key_exchange");
    ASSERT_TRUE(exchange);
    EXPECT_TRUE(other->acceptKeyExchange(*exchange, *code));
    EXPECT_TRUE(other->waitFor("pairing_offer"));
    ASSERT_TRUE(saysSoon("approved the request " + other->tag() + " from \"Test Phone\"\n"));
    // The user's phone hears the same frames, and that exchange is not its own.
    const auto overheard = user->waitFor("key_exchange");
    ASSERT_TRUE(overheard);
    EXPECT_FALSE(user->acceptKeyExchange(*overheard, *code));
    const CommandRun status = pairing({"status"});
    EXPECT_TRUE(status.out.contains("Paired devices: 1\n  " +
                                    other->deviceID().toString(QUuid::WithoutBraces).toUpper()))
        << status.out.toStdString();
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

    QByteArray err;
    ASSERT_TRUE(startSaying([](const QByteArray& said) { return said.contains('\n'); }, err));
    const QStringList kept = QDir(folder).entryList({"pairing.json.unreadable-*"});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(err.left(err.indexOf('\n') + 1),
              "vantle-agent: the pairings could not be read and were reset (a new pairing code); "
              "the old file is kept at " +
                  QFile::encodeName(folder + "/" + kept.first()) + "\n");
    EXPECT_NE(pairingCode(), "K7M2XQ");
}

namespace {

// The command run with this test's environment changed by `change`, reading
// its output while the test's own event loop goes on.
CommandRun pairingWith(const QStringList& words,
                       const std::function<void(QProcessEnvironment&)>& change) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    change(environment);
    process.setProcessEnvironment(environment);
    process.start(VANTLE_AGENT_PATH, QStringList{"pairing"} + words);
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 60s));
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

} // namespace

// While the user's request waits, handshakes of other keys pour into the
// agent's relay socket; `pairing approve TAG` pairs the key that asked, and
// the paired phone that comes back through the same flood gets its own
// exchange.
TEST_F(PairingCommandRoadTest, ApproveUnderAFloodOfHandshakesPairsTheKeyThatAsked) {
    ASSERT_NE(startAgent(), 0);
    const auto code = pairingCode();
    ASSERT_TRUE(code);
    ASSERT_TRUE(waitUntil([&] { return relay.macConnected(); }, 30s));
    auto phone = pendingRelayPhone(*code);
    ASSERT_TRUE(phone);

    HandshakeFlood flood(relay, *code, true);
    flood.start();
    ASSERT_TRUE(waitUntil([&] { return flood.sent() >= 100; }, 30s));
    const CommandRun approved = pairingWith({"approve", phone->tag()}, [](QProcessEnvironment&) {});
    EXPECT_EQ(approved.exitCode, 0) << approved.err.toStdString();
    const auto exchange = phone->waitFor("key_exchange");
    ASSERT_TRUE(exchange);
    ASSERT_TRUE(phone->acceptKeyExchange(*exchange, *code));
    ASSERT_TRUE(phone->waitFor("pairing_offer"));

    phone->close();
    phone->forgetSessionKey();
    ASSERT_TRUE(waitUntil([&] { return relay.phoneCount() == 0; }, 30s));
    ASSERT_TRUE(waitUntil([&, sent = flood.sent()] { return flood.sent() >= sent + 100; }, 30s));
    ASSERT_TRUE(phone->connectTo(relay.url()));
    phone->sendRaw(QStringLiteral(R"({"type":"hello","role":"phone","room":"%1","v":1})")
                       .arg(relayRoomForPairingCode(*code))
                       .toUtf8());
    phone->sendHandshake(std::nullopt);
    const auto again = phone->waitFor("key_exchange");
    ASSERT_TRUE(again);
    EXPECT_TRUE(phone->acceptKeyExchange(*again, *code));
    EXPECT_TRUE(phone->waitFor("pairing_offer"));
    flood.stop();

    const CommandRun status = pairingWith({"status"}, [](QProcessEnvironment&) {});
    EXPECT_TRUE(status.out.contains("Paired devices: 1\n  " +
                                    phone->deviceID().toString(QUuid::WithoutBraces).toUpper() +
                                    "  \"Test Phone\"\n"))
        << status.out.toStdString();
}

// The command finds the agent of this user however its own shell spells the
// runtime folder or the home; where none runs it says where it looked.
TEST_F(PairingCommandRoadTest, StatusReachesTheAgentWhateverTheShellsFolders) {
    const QString link = QDir::tempPath() + "/vantle-home-link-" +
                         QUuid::createUuid().toString(QUuid::WithoutBraces);
    ASSERT_TRUE(QFile::link(QDir::homePath(), link));
    const struct {
        const char* intended;
        std::function<void(QProcessEnvironment&)> change;
    } cases[] = {
        {"the same environment", [](QProcessEnvironment&) {}},
        {"XDG_RUNTIME_DIR unset", [](QProcessEnvironment& e) { e.remove("XDG_RUNTIME_DIR"); }},
        {"another XDG_RUNTIME_DIR",
         [&](QProcessEnvironment& e) { e.insert("XDG_RUNTIME_DIR", QDir::tempPath()); }},
        {"HOME through a link",
         [&](QProcessEnvironment& e) {
             e.insert("HOME", link);
             for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"})
                 e.remove(name);
         }},
    };
    for (const auto& c : cases) {
        const CommandRun none = pairingWith({"status"}, c.change);
        EXPECT_EQ(none.exitCode, 3) << c.intended;
        EXPECT_TRUE(
            none.err.startsWith("vantle-agent: no Vantle agent of this user is running (none "
                                "holds "))
            << c.intended << ": " << none.err.toStdString();
        EXPECT_TRUE(none.err.contains("nothing answers at ")) << none.err.toStdString();
    }

    ASSERT_NE(startAgent(), 0);
    const auto code = pairingCode();
    ASSERT_TRUE(code);
    for (const auto& c : cases) {
        CommandRun status;
        ASSERT_TRUE(waitUntil(
            [&] {
                status = pairingWith({"status"}, c.change);
                return status.exitCode == 0;
            },
            30s))
            << c.intended << ": " << status.err.toStdString();
        EXPECT_TRUE(status.out.startsWith("Pairing code: " + *code + "\n")) << c.intended;
    }
    QFile::remove(link);
}

// A runtime folder so deep that the socket's path cannot fit is said at start.
TEST_F(PairingCommandRoadTest, ASocketPathTooLongIsSaidAtStart) {
    QString deep = home.file("run");
    while (deep.size() < 107)
        deep += "/deeper";
    ASSERT_TRUE(QDir().mkpath(deep));
    ASSERT_TRUE(
        QFile::setPermissions(deep, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_RUNTIME_DIR", deep);
    agent.setProcessEnvironment(environment);
    QByteArray err;
    ASSERT_TRUE(startSaying(
        [](const QByteArray& said) { return said.contains("is too long for a socket"); }, err))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QFile::encodeName(deep))) << err.toStdString();
}

// An older install's identity key path holding a FIFO or a link to a file that
// is not the user's: the agent's identity is the same across three starts and
// one line names the file.
TEST_F(PairingCommandRoadTest, AnUnreadableOldIdentityKeyLeavesTheIdentityLasting) {
    for (const Planted kind : {Planted::fifo, Planted::foreignLink}) {
        if (!canPlant(kind))
            continue;
        SCOPED_TRACE(plantedName(kind));
        const QString keys = AppPaths::supportDirectory() + "/keys";
        QDir(keys).removeRecursively();
        QDir(AppPaths::supportDirectory() + "/secrets").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(keys));
        const QString path = keys + "/app.vantle.agent_signing-key.key";
        PlantedFile planted(kind, path, QByteArray(32, '\x42'));
        ASSERT_TRUE(planted.ok());
        QSet<QByteArray> identities;
        int lines = 0;
        for (int start = 0; start < 3; ++start) {
            const QString console = home.file(QStringLiteral("err-%1.txt").arg(start));
            agent.setStandardErrorFile(console);
            const quint16 port = startNamedAgent();
            ASSERT_NE(port, 0);
            TestPhone phone;
            ASSERT_TRUE(pairWithAgent(phone, port));
            identities.insert(phone.serverIdentity());
            agent.terminate();
            ASSERT_TRUE(agent.waitForFinished(30000));
            QFile file(console);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray said = file.readAll();
            lines += int(said.count("vantle-agent: the identity key of an older install at " +
                                    QFile::encodeName(path)));
        }
        EXPECT_EQ(identities.size(), 1);
        EXPECT_EQ(lines, 1);
    }
}
