// A user's pairing request through the relay while whoever writes into the
// agent's relay socket floods it with handshakes of other keys: each way of
// approving (the `pairing` command's step, the console, the card) pairs the
// key that asked, and a paired phone that comes back gets its own exchange.
#include "app/core_agent_view.h"
#include "app/core_pairing_control.h"
#include "handshake_flood.h"
#include "relay_approval_fixture.h"

#include "link/pairing_tag.h"
#include "link/relay_room.h"
#include "phone/pairing_handler.h"
#include "appinfo/user_defaults.h"
#include "support/file_text.h"
#include "support/test_relay.h"
#include "ui/headless_console.h"

#include <cstdio>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class PairingFloodTest : public RelayApprovalTest {
protected:
    // The phone's key exchange verifies for its own key, and the offer that
    // follows opens with the key it derived.
    static bool keyedOwnExchange(TestPhone& phone, const QString& code) {
        const auto exchange = phone.waitFor("key_exchange");
        return exchange && phone.acceptKeyExchange(*exchange, code) &&
               phone.waitFor("pairing_offer").has_value();
    }

    void leave(std::unique_ptr<TestPhone>& phone) {
        phone->close();
        phone->forgetSessionKey();
        ASSERT_TRUE(waitUntil(
            [&] { return relay.phoneCount() == 0 && inside().authenticatedClients().isEmpty(); }));
    }
};

} // namespace

// Each way of approving, ten times over, each on a core of its own: the
// request limit and the code throttle of one try do not reach the next.
enum class Way { pairingCommand, console, card };

class PairingFloodApprovalTest : public PairingFloodTest,
                                 public testing::WithParamInterface<std::tuple<Way, int>> {};

TEST_P(PairingFloodApprovalTest, PairsTheKeyThatAskedWhateverElseArrives) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CoreAgentView view(*core);
    HeadlessConsole console(view, out);
    CorePairingControl control(*core);

    auto user = relayPhone();
    user->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    const PendingPairing request = inside().pendingPairings().first();
    ASSERT_EQ(request.tag, user->tag());

    HandshakeFlood flood(relay, code());
    flood.start();
    ASSERT_TRUE(waitUntil([&] { return flood.sent() >= 30; }));
    ASSERT_EQ(inside().pendingPairings(), QList<PendingPairing>{request})
        << "a refused handshake changes no waiting request";
    switch (std::get<Way>(GetParam())) {
    case Way::pairingCommand: {
        PairingCommand command;
        command.kind = PairingCommand::Kind::approve;
        command.tag = request.tag;
        EXPECT_EQ(answerPairingCommand(control, command).exitCode, 0);
        break;
    }
    case Way::console:
        console.typed("approve " + request.tag);
        EXPECT_TRUE(waitUntil([&] {
            return writtenSoFar(out).contains("vantle-agent: approved the request " + request.tag);
        }));
        break;
    case Way::card: EXPECT_TRUE(view.approvePairing(request.id)); break;
    }
    EXPECT_TRUE(keyedOwnExchange(*user, code()));
    const int floodedBefore = flood.sent();
    ASSERT_TRUE(waitUntil([&] { return flood.sent() >= floodedBefore + 30; }));
    flood.stop();

    EXPECT_EQ(store->pairedDevices, QSet<QUuid>{user->deviceID()});
    EXPECT_EQ(inside().clientPubByClient().value(inside().relayClientID()), user->publicKey());
    std::fclose(out);
}

INSTANTIATE_TEST_SUITE_P(TenTries, PairingFloodApprovalTest,
                         testing::Combine(testing::Values(Way::pairingCommand, Way::console,
                                                          Way::card),
                                          testing::Range(0, 10)));

// A phone paired through the relay comes back while the flood goes on: its
// handshake needs no code, and the exchange it gets is for its own key.
TEST_F(PairingFloodTest, APairedPhoneComingBackGetsItsOwnExchange) {
    auto phone = relayPhone();
    phone->sendHandshake(code());
    ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
    inside().pairing().answer(PairingRequestChoice::withID(inside().pendingPairings().first().id),
                              PairingVerdict::approve);
    ASSERT_TRUE(keyedOwnExchange(*phone, code()));
    leave(phone);

    HandshakeFlood flood(relay, code());
    flood.start();
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        phone = joinRoom(std::move(phone));
        ASSERT_TRUE(waitUntil([&, sent = flood.sent()] { return flood.sent() >= sent + 30; }));
        phone->sendHandshake(std::nullopt);
        EXPECT_TRUE(keyedOwnExchange(*phone, code()));
        leave(phone);
    }
    flood.stop();
    EXPECT_EQ(store->pairedDevices, QSet<QUuid>{phone->deviceID()});
}
