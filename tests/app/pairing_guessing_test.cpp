// Strangers guessing the pairing code on the local network, from one address
// or from many, and the owner with the right code: guessing never keeps the
// owner out, and a right code among the guesses pairs no one by itself.
#include "core_fixture.h"

#include "app/core_agent_view.h"
#include "app/core_pairing_control.h"
#include "link/pairing_throttle.h"
#include "phone/pairing_handler.h"
#include "support/file_text.h"
#include "support/raw_websocket_client.h"
#include "ui/headless_console.h"
#include "ui/menu_bar_popover.h"

#include <QJsonDocument>
#include <QLabel>
#include <QRegularExpression>
#include <QTextDocument>

#include <cstdio>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

class PairingGuessingTest : public CoreTest {
protected:
    // The n-th guessing address, 127.1.x.y (n below 65,000).
    static QString address(int n) {
        return QStringLiteral("127.1.%1.%2").arg(n / 250).arg(1 + n % 250);
    }

    static QByteArray handshakeFrame(const QString& code) {
        const TestPhone stranger;
        const QByteArray payload =
            QJsonDocument(stranger.handshakePayload(code)).toJson(QJsonDocument::Compact);
        return RawWebSocketClient::frame(TestPhone::envelopeFor("handshake", payload), 0x1);
    }

    static QString reasonOf(const QByteArray& message) {
        const QJsonObject envelope = QJsonDocument::fromJson(message).object();
        if (envelope.value("type").toString() != "pairing_rejected")
            return QStringLiteral("not a refusal: ") + envelope.value("type").toString();
        const QByteArray payload =
            QByteArray::fromBase64(envelope.value("payload").toString().toLatin1());
        return QJsonDocument::fromJson(payload).object().value("reason").toString();
    }

    // One handshake from each of `from`, all at once, each on a connection of
    // its own; their answers in the same order (empty where none came).
    QStringList guess(const QStringList& from, const std::function<QString(int)>& codeOf) {
        std::vector<std::unique_ptr<RawWebSocketClient>> clients;
        for (const QString& origin : from) {
            clients.push_back(std::make_unique<RawWebSocketClient>());
            EXPECT_TRUE(clients.back()->connectTo(inside().localServer().serverPort(), origin));
            EXPECT_TRUE(clients.back()->sendUpgrade());
        }
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(clients.begin(), clients.end(),
                               [](auto& c) { return !c->answer().isEmpty(); });
        }));
        for (size_t i = 0; i < clients.size(); ++i)
            EXPECT_TRUE(clients[i]->sendAll(handshakeFrame(codeOf(int(i)))));
        QStringList reasons(int(clients.size()));
        EXPECT_TRUE(waitUntil([&] {
            bool all = true;
            for (size_t i = 0; i < clients.size(); ++i) {
                if (reasons[qsizetype(i)].isEmpty())
                    for (const QByteArray& message : clients[i]->messages())
                        reasons[qsizetype(i)] = reasonOf(message);
                all = all && !reasons[qsizetype(i)].isEmpty();
            }
            return all;
        }));
        return reasons;
    }

    static QString wrongCode(int n) { return QStringLiteral("WRONG%1").arg(n % 10); }

    // One handshake with `payload` from `origin`, on a connection of its own:
    // the reason it was refused with.
    QString handshakeFrom(const QString& origin, const QJsonObject& payload) {
        RawWebSocketClient client;
        EXPECT_TRUE(client.connectTo(inside().localServer().serverPort(), origin));
        EXPECT_TRUE(client.sendUpgrade());
        EXPECT_TRUE(waitUntil([&] { return !client.answer().isEmpty(); }));
        EXPECT_TRUE(client.sendAll(RawWebSocketClient::frame(
            TestPhone::envelopeFor("handshake",
                                   QJsonDocument(payload).toJson(QJsonDocument::Compact)),
            0x1)));
        QString reason;
        EXPECT_TRUE(waitUntil([&] {
            for (const QByteArray& message : client.messages())
                reason = reasonOf(message);
            return !reason.isEmpty();
        }));
        return reason;
    }

    // The requests waiting with `tag`.
    qsizetype waitingWithTag(const QString& tag) {
        const QList<PendingPairing> pending = inside().pendingPairings();
        return std::count_if(pending.cbegin(), pending.cend(),
                             [&](const PendingPairing& p) { return p.tag == tag; });
    }

    // Handshakes with `codes` one after another on one connection from
    // `origin`; the answers, and whether the agent then closed it.
    std::pair<QStringList, bool> guessInTurn(const QString& origin, const QStringList& codes) {
        RawWebSocketClient client;
        EXPECT_TRUE(client.connectTo(inside().localServer().serverPort(), origin));
        EXPECT_TRUE(client.sendUpgrade());
        EXPECT_TRUE(waitUntil([&] { return !client.answer().isEmpty(); }));
        QStringList reasons;
        for (qsizetype sent = 0; sent < codes.size(); ++sent) {
            EXPECT_TRUE(client.sendAll(handshakeFrame(codes.at(sent))));
            EXPECT_TRUE(waitUntil([&] {
                for (const QByteArray& message : client.messages())
                    reasons << reasonOf(message);
                return reasons.size() > sent;
            }));
        }
        clock.advance(11s);
        const bool closed = waitUntil([&] { return client.closedByServer(); });
        return {reasons, closed};
    }

    // The owner's phone, asking with the right code while strangers guess:
    // it hears what they hear and its request waits with its own tag. The
    // user's approval pairs it at once, or, once its connection was closed
    // as every stranger's is, when it comes back.
    void ownerPairsThroughApproval(bool userTakesAWhile) {
        auto owner = connectPhone();
        owner->sendHandshake(code());
        const auto answer = owner->waitFor("pairing_rejected");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->payload.value("reason").toString(), PairingHandler::kHeldReason);
        ASSERT_TRUE(waitUntil([&] { return inside().pendingPairings().size() == 1; }));
        const PendingPairing request = inside().pendingPairings().first();
        EXPECT_EQ(request.tag, owner->tag());
        EXPECT_EQ(request.asked, PendingPairing::Asked::whileGuessed);
        EXPECT_TRUE(store->pairedDevices.isEmpty());
        // `pairing status` marks it as the console does.
        CorePairingControl control(*core);
        const QString status =
            answerPairingCommand(control, {PairingCommand::Kind::status, {}}).text;
        const QRegularExpression line(
            "\\n  " + request.tag + "  from \"Test Phone\", waiting \\d+ s: asks to pair (.*)\\n");
        const QString route = line.match(status).captured(1);
        EXPECT_EQ(route, "on the local network, where many wrong codes came lately")
            << status.toStdString();
        EXPECT_TRUE(HeadlessConsole::askedLine(request.tag, request.name, false, false)
                        .contains(" asks to pair " + route + ";"));
        if (userTakesAWhile) {
            clock.advance(30s);
            ASSERT_TRUE(waitUntil([&] { return !owner->isConnected(); }));
            ASSERT_EQ(inside().pendingPairings(), QList<PendingPairing>{request});
        }
        ASSERT_EQ(inside()
                      .pairing()
                      .answer(PairingRequestChoice::withTag(owner->tag()), PairingVerdict::approve)
                      .outcome,
                  PairingAnswer::Outcome::done);
        EXPECT_TRUE(store->pairedDevices.contains(owner->deviceID()));
        if (userTakesAWhile) {
            owner = connectPhone(owner->deviceID());
            owner->sendHandshake(std::nullopt);
        }
        const auto exchange = owner->waitFor("key_exchange");
        ASSERT_TRUE(exchange);
        ASSERT_TRUE(owner->acceptKeyExchange(*exchange, code()));
        EXPECT_TRUE(owner->waitFor("pairing_offer"));
    }
};

} // namespace

// Twenty addresses with one wrong code each, all at once; or one wrong code
// every 3 s for 3 minutes, from addresses each too slow for its own limit.
// Either way the owner's right code is not refused: it waits for the user.
TEST_F(PairingGuessingTest, GuessersFromManyAddressesNeverKeepTheOwnerOut) {
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << address(i);
    const QStringList burst = guess(twenty, wrongCode);
    EXPECT_EQ(burst.count(PairingHandler::kWrongCodeReason), 20);
    ownerPairsThroughApproval(false);

    // A minute later the code pairs at once again.
    clock.advance(PairingThrottle::kWindow);
    auto later = connectPhone();
    EXPECT_TRUE(later->pair(code()));
}

TEST_F(PairingGuessingTest, SlowGuessingForMinutesNeverKeepsTheOwnerOut) {
    for (int i = 0; i < 60; ++i) {
        const QStringList answer = guess({address(100 + i % 6)}, wrongCode);
        EXPECT_EQ(answer.first(), i < PairingThrottle::kOverallLimit
                                      ? PairingHandler::kWrongCodeReason
                                      : PairingHandler::kHeldReason)
            << i;
        clock.advance(3s);
    }
    ownerPairsThroughApproval(true);
}

// 10,000 wrong guesses over 1,000 addresses, each address too slow for its
// own limit, with the right code hidden among them: no one pairs, the right
// code is answered as the wrong ones are, and only the guesses before the
// overall limit tripped could have paired at all. A revoke starts the new
// code with a clean slate.
TEST_F(PairingGuessingTest, TenThousandGuessesFromAThousandAddressesPairNoOne) {
    constexpr int kAddresses = 1000;
    constexpr int kBatch = 100;
    int ordinaryAnswers = 0;
    QString rightCodeAnswer;
    for (int round = 0; round < 10; ++round) {
        for (int first = 0; first < kAddresses; first += kBatch) {
            QStringList from;
            for (int n = first; n < first + kBatch; ++n)
                from << address(n);
            const bool hidden = round == 5 && first == 500;
            const QStringList answers =
                guess(from, [&](int i) { return hidden && i == 7 ? code() : wrongCode(i); });
            ordinaryAnswers += int(answers.count(PairingHandler::kWrongCodeReason));
            EXPECT_EQ(answers.count(PairingHandler::kWrongCodeReason) +
                          answers.count(PairingHandler::kHeldReason),
                      kBatch)
                << answers.join('\n').toStdString();
            if (hidden)
                rightCodeAnswer = answers.at(7);
        }
        // More than a window over five guesses: no address is ever blocked.
        clock.advance(16s);
    }
    EXPECT_EQ(ordinaryAnswers, PairingThrottle::kOverallLimit);
    EXPECT_EQ(rightCodeAnswer, PairingHandler::kHeldReason);
    // It waits for the user, past its connection, who would not know its tag.
    ASSERT_EQ(inside().pendingPairings().size(), 1);
    EXPECT_TRUE(inside().pendingPairings().first().address.endsWith(":" + address(507)))
        << inside().pendingPairings().first().address.toStdString();
    EXPECT_TRUE(store->pairedDevices.isEmpty());
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    EXPECT_TRUE(inside().sessionKeys().isEmpty());

    const QString oldCode = code();
    inside().pairing().resetPairing();
    ASSERT_NE(code(), oldCode);
    EXPECT_TRUE(inside().pendingPairings().isEmpty());
    auto owner = connectPhone();
    EXPECT_TRUE(owner->pair(code())) << "the new code pairs at once";
}

// A room member's wrong codes through the relay shut no one out there: the
// user's right code still waits for approval.

// While guessed, a right code looks like a wrong one in all a guesser sees:
// the answer, the block its address runs into after it, and how long its
// connection lives.
TEST_F(PairingGuessingTest, NothingAGuesserSeesTellsThatItHit) {
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << address(i);
    guess(twenty, wrongCode);
    const QStringList missed = {"WRONG1", "WRONG2", "WRONG3", "WRONG4", "WRONG5", "WRONG6"};
    QStringList hit = missed;
    hit[2] = code();
    const auto [hitAnswers, hitClosed] = guessInTurn(address(30), hit);
    const auto [missedAnswers, missedClosed] = guessInTurn(address(31), missed);
    EXPECT_EQ(hitAnswers, missedAnswers);
    EXPECT_EQ(hitAnswers.last(), PairingHandler::kWrongCodeReason) << "its address is blocked";
    EXPECT_TRUE(hitClosed);
    EXPECT_TRUE(missedClosed);
    EXPECT_TRUE(inside().authenticatedClients().isEmpty());
    EXPECT_EQ(inside().pendingPairings().size(), 1) << "the hit waits for the user";
}

// Four right codes held while many guess, then a fifth from another address:
// it is turned away as a wrong one is, and the user is told so with how to
// make room, on the console (once each time they fill up), in the popover's
// card area and by `pairing status`; once there is room, none says it.
TEST_F(PairingGuessingTest, ARightCodeTurnedAwayWhileTheHeldRequestsAreFullIsToldToTheUser) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CoreAgentView view(*core);
    auto console = std::make_unique<HeadlessConsole>(view, out);
    MenuBarPopover popover(view, [] {});
    CorePairingControl control(*core);
    const auto statusText = [&] {
        return answerPairingCommand(control, {PairingCommand::Kind::status, {}}).text;
    };
    const QString notice = turnedAwayNotice();
    EXPECT_TRUE(notice.contains("turned away") && notice.contains("deny") &&
                notice.contains("vantle-agent pairing revoke"))
        << notice.toStdString();
    const auto consoleSaid = [&] { return writtenSoFar(out).count("vantle-agent: " + notice); };

    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << address(i);
    guess(twenty, wrongCode);
    const auto rightCode = [&](int) { return code(); };
    const QStringList held = guess({address(40), address(41), address(42), address(43)}, rightCode);
    EXPECT_EQ(held, QStringList(4, PairingHandler::kHeldReason));
    ASSERT_EQ(inside().pendingPairings().size(), PairingHandler::kMaxHeldRequests);
    EXPECT_EQ(consoleSaid(), 0);
    EXPECT_FALSE(popover.turnedAwayNoticeShown());
    EXPECT_FALSE(statusText().contains(notice));

    // Turned away: the phone hears what a wrong code hears, and no request waits for it.
    const QList<PendingPairing> waiting = inside().pendingPairings();
    EXPECT_EQ(guess({address(44)}, rightCode), QStringList{PairingHandler::kHeldReason});
    EXPECT_EQ(inside().pendingPairings(), waiting);
    ASSERT_TRUE(waitUntil([&] { return consoleSaid() == 1; })) << writtenSoFar(out).toStdString();
    EXPECT_TRUE(popover.turnedAwayNoticeShown());
    QTextDocument shown;
    shown.setHtml(popover.findChild<QLabel*>("turnedAwayNoticeLineText")->text());
    EXPECT_EQ(shown.toPlainText(), notice);
    EXPECT_TRUE(statusText().endsWith(notice + "\n")) << statusText().toStdString();
    // Another said nothing new; the console's status says it again.
    guess({address(45)}, rightCode);
    EXPECT_EQ(inside().pendingPairings(), waiting);
    console->typed("status");
    EXPECT_EQ(consoleSaid(), 2);

    // Denied one: there is room, and nothing says so any longer.
    console->typed("deny " + waiting.first().tag);
    EXPECT_EQ(inside().pendingPairings().size(), PairingHandler::kMaxHeldRequests - 1);
    EXPECT_FALSE(popover.turnedAwayNoticeShown());
    EXPECT_FALSE(statusText().contains(notice));
    console->typed("status");
    EXPECT_EQ(consoleSaid(), 2);

    // Full again, then one more turned away: said again.
    guess({address(46)}, rightCode);
    ASSERT_EQ(inside().pendingPairings().size(), PairingHandler::kMaxHeldRequests);
    EXPECT_FALSE(popover.turnedAwayNoticeShown());
    guess({address(47)}, rightCode);
    ASSERT_TRUE(waitUntil([&] { return consoleSaid() == 3; }));
    EXPECT_TRUE(popover.turnedAwayNoticeShown());

    // A revoke ends them all, and the notice with them.
    inside().pairing().resetPairing();
    EXPECT_FALSE(popover.turnedAwayNoticeShown());
    EXPECT_FALSE(statusText().contains(notice));
    console.reset();
    std::fclose(out);
}

// While guessed, one tag is one request: the owner's phone asking again from
// another address waits under the request it made. A handshake that reuses
// the owner's key under another device id shows a tag of its own, and the
// owner's tag approves the owner's phone alone.
TEST_F(PairingGuessingTest, OneRequestATagAndAReusedKeyShowsATagOfItsOwn) {
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << address(i);
    guess(twenty, wrongCode);
    const TestPhone owner;
    const QJsonObject handshake = owner.handshakePayload(code());
    for (const QString& from : {address(40), address(41)})
        EXPECT_EQ(handshakeFrom(from, handshake), PairingHandler::kHeldReason);
    EXPECT_EQ(inside().pendingPairings().size(), 1);
    EXPECT_EQ(waitingWithTag(owner.tag()), 1);

    QJsonObject reused = handshake;
    const QUuid other = QUuid::createUuid();
    reused.insert("iOSDeviceID", other.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(handshakeFrom(address(42), reused), PairingHandler::kHeldReason);
    ASSERT_EQ(inside().pendingPairings().size(), 2);
    EXPECT_EQ(waitingWithTag(owner.tag()), 1);
    EXPECT_EQ(waitingWithTag(phone_crypto::requestTag(owner.publicKey(), other, TestPhone::kName)),
              1);

    ASSERT_EQ(inside()
                  .pairing()
                  .answer(PairingRequestChoice::withTag(owner.tag()), PairingVerdict::approve)
                  .outcome,
              PairingAnswer::Outcome::done);
    EXPECT_EQ(store->pairedDevices, QSet<QUuid>{owner.deviceID()});
    EXPECT_EQ(inside().pendingPairings().size(), 1);
}

// Holders of the code fill the held requests and keep asking from fresh
// addresses: each place a deny makes is theirs again before the owner's phone
// asks, however often the owner denies. A revoke keeps them out, and the
// owner's phone pairs with the new code at once. The notice says so.
TEST_F(PairingGuessingTest, WhileHoldersOfTheCodeKeepAskingARevokeIsWhatLetsTheOwnerIn) {
    EXPECT_TRUE(turnedAwayNotice().contains("Run \"vantle-agent pairing revoke\""));
    EXPECT_TRUE(
        turnedAwayNotice().contains("denying them makes room only until the next one asks"));
    QStringList twenty;
    for (int i = 0; i < 20; ++i)
        twenty << address(i);
    guess(twenty, wrongCode);
    int fresh = 40;
    const auto holdersAsk = [&] {
        QStringList from;
        for (int i = 0; i < PairingHandler::kMaxHeldRequests; ++i)
            from << address(fresh++);
        guess(from, [&](int) { return code(); });
    };
    holdersAsk();
    ASSERT_EQ(inside().pendingPairings().size(), PairingHandler::kMaxHeldRequests);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // A copy: each denial changes the list.
        const QList<PendingPairing> held = inside().pendingPairings();
        for (const PendingPairing& request : held)
            ASSERT_EQ(inside()
                          .pairing()
                          .answer(PairingRequestChoice::withID(request.id), PairingVerdict::deny)
                          .outcome,
                      PairingAnswer::Outcome::done);
        holdersAsk();
        const TestPhone owner;
        EXPECT_EQ(handshakeFrom(address(30), owner.handshakePayload(code())),
                  PairingHandler::kHeldReason);
        EXPECT_EQ(waitingWithTag(owner.tag()), 0) << "turned away";
        EXPECT_EQ(inside().pendingPairings().size(), PairingHandler::kMaxHeldRequests);
    }

    const QString oldCode = code();
    inside().pairing().resetPairing();
    ASSERT_NE(code(), oldCode);
    EXPECT_EQ(guess({address(fresh++)}, [&](int) { return oldCode; }),
              QStringList{PairingHandler::kWrongCodeReason});
    auto owner = connectPhone();
    EXPECT_TRUE(owner->pair(code()));
}
