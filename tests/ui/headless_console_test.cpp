#include "ui/headless_console.h"

#include "link/pairing_store.h"
#include "ui_fixture.h"

#include <cstdio>
#include <unistd.h>

using namespace vantle;
using namespace vantle::test;

TEST(HeadlessConsoleLines, TheCodeIsPrintedOnlyToATerminal) {
    HeadlessConsole::Facts facts{"build-box", 7878, "ABC234", "/home/u/.local/share/pairing.json",
                                 "",          "",   ""};
    EXPECT_EQ(HeadlessConsole::lines(facts, true),
              QStringList({"vantle-agent: listening for phones on port 7878",
                           "vantle-agent: this machine is \"build-box\"",
                           "vantle-agent: pairing code ABC234"}));
    const QStringList journal = HeadlessConsole::lines(facts, false);
    EXPECT_EQ(journal.last(),
              "vantle-agent: the pairing code is in /home/u/.local/share/pairing.json "
              "(readable by this user only)");
    EXPECT_FALSE(journal.join('\n').contains("ABC234"));
    // Before a listen was tried there is no port line at all.
    facts.port = 0;
    EXPECT_EQ(HeadlessConsole::lines(facts, true)[0],
              "vantle-agent: this machine is \"build-box\"");
    // What terminal control could not install is one more line, with the reason.
    facts.installProblems = "no python3 for the hook script";
    EXPECT_EQ(HeadlessConsole::lines(facts, true).last(),
              "vantle-agent: terminal control is not fully set up: no python3 for the hook script");
}

// A port it cannot listen on takes the place of the port line; a failed
// advertisement is one more line, after the machine's.
TEST(HeadlessConsoleLines, SayWhyPhonesCannotReachOrFindThisMachine) {
    HeadlessConsole::Facts facts{"build-box", 0,
                                 "ABC234",    "/p.json",
                                 "",          "cannot listen on port 7878: Address already in use",
                                 ""};
    EXPECT_EQ(HeadlessConsole::lines(facts, true)[0],
              "vantle-agent: cannot listen on port 7878: Address already in use");
    facts.port = 7878;
    facts.listenProblem.clear();
    facts.advertisementProblem = "not advertised on the local network (no daemon)";
    EXPECT_EQ(HeadlessConsole::lines(facts, true).mid(0, 3),
              QStringList({"vantle-agent: listening for phones on port 7878",
                           "vantle-agent: this machine is \"build-box\"",
                           "vantle-agent: not advertised on the local network (no daemon)"}));
}

TEST_F(UiTest, HeadlessConsolePrintsAtStartAndAgainWhenThePairingIsReset) {
    makeCore();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CoreAgentControls real(*core);
    {
        HeadlessConsole console(*core, real, out);
        const auto printed = [&] {
            std::fflush(out);
            std::rewind(out);
            QByteArray text;
            char buffer[512];
            while (const size_t n = std::fread(buffer, 1, sizeof buffer, out))
                text.append(buffer, qsizetype(n));
            std::fseek(out, 0, SEEK_END);
            return QString::fromUtf8(text);
        };
        const QString first = printed();
        EXPECT_TRUE(first.contains(QStringLiteral("listening for phones on port %1")
                                       .arg(core->localServer().serverPort())));
        EXPECT_TRUE(first.contains(PairingStore::fileURL()));
        EXPECT_EQ(first.count('\n'), 3);
        console.refresh();
        EXPECT_EQ(printed(), first);

        const QString before = core->pairingStore().code();
        real.revokeAllPairings();
        EXPECT_NE(core->pairingStore().code(), before);
        // Only the new fact: the code's line, once more.
        const QString after = printed();
        EXPECT_EQ(after.count('\n'), 4) << after.toStdString();
        EXPECT_TRUE(after.mid(first.size()).startsWith("vantle-agent: the pairing code is in"))
            << after.toStdString();
    }
    std::fclose(out);
}

TEST(HeadlessConsoleLines, SayWhyTheRelayIsOffAndWhichPhonesWaitForApproval) {
    HeadlessConsole::Facts facts{"build-box", 7878, "ABC234", "/p.json", "", "", ""};
    facts.relayProblem = "the relay is off: ws://relay.example is not encrypted";
    facts.pairingRequests = {"Ana's phone"};
    const QStringList lines = HeadlessConsole::lines(facts, true);
    EXPECT_EQ(lines.mid(lines.size() - 2),
              QStringList({"vantle-agent: the relay is off: ws://relay.example is not encrypted",
                           "vantle-agent: \"Ana's phone\" asks to pair through the relay; type "
                           "\"approve\" or \"deny\" and Enter"}));
}

// Typed into the console: "approve" and "deny" answer the oldest request; any
// other line, or none waiting, changes nothing.
TEST_F(UiTest, ALineTypedIntoTheConsoleAnswersTheOldestPairingRequest) {
    makeCore();
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    CoreAgentControls real(*core);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        HeadlessConsole console(*core, real, out);
        console.listenTo(fds[0]);
        const PendingPairing older{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(),
                                   "older"};
        const PendingPairing newer{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid(),
                                   "newer"};
        core->pendingPairings.set({older, newer});
        const QByteArray typed = "hello\n  APPROVE \n";
        ASSERT_EQ(::write(fds[1], typed.constData(), size_t(typed.size())), typed.size());
        ASSERT_TRUE(waitUntil([&] { return core->pendingPairings().size() == 1; }));
        EXPECT_EQ(core->pendingPairings().first().name, "newer");
        EXPECT_TRUE(core->pairingStore().pairedDevices.contains(older.deviceID));
        ASSERT_EQ(::write(fds[1], "deny\n", 5), 5);
        ASSERT_TRUE(waitUntil([&] { return core->pendingPairings().isEmpty(); }));
        EXPECT_FALSE(core->pairingStore().pairedDevices.contains(newer.deviceID));
    }
    ::close(fds[1]);
    ::close(fds[0]);
    std::fclose(out);
}
