#include "ui/headless_console.h"

#include "support/file_text.h"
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
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        HeadlessConsole console(view, out);
        const auto printed = [&] { return writtenSoFar(out); };
        const QString first = printed();
        EXPECT_TRUE(first.contains("listening for phones on port 7878"));
        EXPECT_TRUE(first.contains(view.pairing().codeFile));
        EXPECT_EQ(first.count('\n'), 3);
        console.refresh();
        EXPECT_EQ(printed(), first);

        view.revokeAllPairings();
        // Only the new fact: the code's line, once more.
        const QString after = printed();
        EXPECT_EQ(after.count('\n'), 4) << after.toStdString();
        EXPECT_TRUE(after.mid(first.size()).startsWith("vantle-agent: the pairing code is in"))
            << after.toStdString();

        // Once the agent stops, one line, and nothing after it.
        view.changeRoutes([](AgentView::Routes& routes) {
            routes.running = false;
            routes.port = 0;
        });
        view.revokeAllPairings();
        EXPECT_EQ(printed(), after + "vantle-agent: stopped\n");
    }
    std::fclose(out);
}

TEST(HeadlessConsoleLines, SayWhyTheRelayIsOffAndWhichPhonesWaitForApproval) {
    HeadlessConsole::Facts facts{"build-box", 7878, "ABC234", "/p.json", "", "", ""};
    facts.relayProblem = "the relay is off: ws://relay.example is not encrypted";
    facts.pairingRequests = {{"Ana's phone", "k3f9q"}};
    const QStringList lines = HeadlessConsole::lines(facts, true);
    EXPECT_EQ(
        lines.mid(lines.size() - 2),
        QStringList({"vantle-agent: the relay is off: ws://relay.example is not encrypted",
                     "vantle-agent: request k3f9q from \"Ana's phone\" asks to pair through the "
                     "relay; type \"approve\" or \"deny\" and Enter"}));
    // With more than one waiting, each line names the answer with its tag.
    facts.pairingRequests.append(HeadlessConsole::Facts::Request{"Bo", "z2m7a"});
    const QStringList two = HeadlessConsole::lines(facts, true);
    EXPECT_EQ(two.last(), "vantle-agent: request z2m7a from \"Bo\" asks to pair through the relay; "
                          "type \"approve z2m7a\" or \"deny z2m7a\" and Enter");
}

TEST(HeadlessConsoleLines, ATypedAnswerIsAWordAndAtMostOneTag) {
    using Answer = HeadlessConsole::TypedAnswer;
    const struct {
        const char* line;
        std::optional<Answer> answer;
    } cases[] = {
        {"approve", Answer{true, ""}},
        {"  DENY \t", Answer{false, ""}},
        {"Approve k3f9q", Answer{true, "k3f9q"}},
        {"deny   K3F9Q ", Answer{false, "K3F9Q"}},
        {"approve k3f9q now", std::nullopt},
        {"approved", std::nullopt},
        {"yes", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeadlessConsole::typedAnswer(c.line), c.answer) << c.line;
}

// Typed into the console: "approve TAG" and "deny TAG" answer that request;
// a bare "approve" or "deny" only the one request waiting, never a guess
// among several; any other line, or none waiting, changes nothing.
TEST_F(UiTest, ALineTypedIntoTheConsoleAnswersTheRequestItNames) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const auto printed = [&] { return writtenSoFar(out); };
    {
        HeadlessConsole console(view, out);
        console.listenTo(fds[0]);
        const AgentView::PairingRequest older{QUuid::createUuid(), "older", "o3f9q"};
        const AgentView::PairingRequest newer{QUuid::createUuid(), "newer", "n7k2a"};
        view.setRequests({older, newer});
        const QByteArray guess = "hello\n  APPROVE \napprove zzzzz\n";
        ASSERT_EQ(::write(fds[1], guess.constData(), size_t(guess.size())), guess.size());
        ASSERT_TRUE(
            waitUntil([&] { return printed().contains("no pairing request has the tag"); }));
        EXPECT_TRUE(printed().contains("more than one phone waits"));
        EXPECT_EQ(view.pairing().requests.size(), 2);
        EXPECT_EQ(view.approvedTags, QStringList({"zzzzz"}));
        EXPECT_TRUE(view.approved.isEmpty());

        const QByteArray named = "Approve " + newer.tag.toUpper().toUtf8() + "\n";
        ASSERT_EQ(::write(fds[1], named.constData(), size_t(named.size())), named.size());
        ASSERT_TRUE(waitUntil([&] { return view.pairing().requests.size() == 1; }));
        EXPECT_EQ(view.pairing().requests.first().name, "older");
        EXPECT_EQ(view.approvedTags.last(), newer.tag.toUpper());
        ASSERT_EQ(::write(fds[1], "deny\n", 5), 5);
        ASSERT_TRUE(waitUntil([&] { return view.pairing().requests.isEmpty(); }));
        EXPECT_EQ(view.denied, QList<QUuid>({older.id}));
        EXPECT_TRUE(view.deniedTags.isEmpty());
        EXPECT_TRUE(view.approved.isEmpty());
    }
    ::close(fds[1]);
    ::close(fds[0]);
    std::fclose(out);
}
