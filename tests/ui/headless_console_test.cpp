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
    // A code that could not be saved is in no file: none is named.
    HeadlessConsole::Facts unsaved = facts;
    unsaved.codeFile.clear();
    const QStringList unsavedJournal = HeadlessConsole::lines(unsaved, false);
    EXPECT_EQ(unsavedJournal.last(),
              "vantle-agent: the pairing code is kept in memory only (it cannot be saved); "
              "`vantle-agent pairing status` prints it");
    EXPECT_FALSE(unsavedJournal.join('\n').contains("ABC234"));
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

TEST(HeadlessConsoleLines, SayWhyTheRelayIsOffAndHowARequestComesAndGoes) {
    HeadlessConsole::Facts facts{"build-box", 7878, "ABC234", "/p.json", "", "", ""};
    facts.relayProblem = "the relay is off: ws://relay.example is not encrypted";
    EXPECT_EQ(HeadlessConsole::lines(facts, true).last(),
              "vantle-agent: the relay is off: ws://relay.example is not encrypted");
    EXPECT_EQ(HeadlessConsole::askedLine("k3f9q-a2b3c", "Ana's phone", true, true),
              "vantle-agent: request k3f9q-a2b3c from \"Ana's phone\" asks to pair through the "
              "relay; type \"approve\" or \"deny\" and Enter");
    // Where the word alone would not answer it, the line names the tag.
    EXPECT_EQ(HeadlessConsole::askedLine("z2m7a-bbbbb", "Bo", false, false),
              "vantle-agent: request z2m7a-bbbbb from \"Bo\" asks to pair on the local network, "
              "where many wrong codes came lately; type \"approve z2m7a-bbbbb\" or \"deny "
              "z2m7a-bbbbb\" and Enter");
    EXPECT_EQ(HeadlessConsole::endedLine("k3f9q-a2b3c", PairingRequestEnd::phoneLeft),
              "vantle-agent: request k3f9q-a2b3c ended: the phone left");
}

TEST(HeadlessConsoleLines, ATypedAnswerIsAWordAndAtMostOneTag) {
    using Answer = HeadlessConsole::TypedAnswer;
    const struct {
        const char* line;
        std::optional<Answer> answer;
    } cases[] = {
        {"approve", Answer{true, ""}},
        {"  DENY \t", Answer{false, ""}},
        {"Approve k3f9q-a2b3c", Answer{true, "k3f9q-a2b3c"}},
        {"deny   K3F9QA2B3C ", Answer{false, "K3F9QA2B3C"}},
        {"approve k3f9q a2b3c", std::nullopt},
        {"approved", std::nullopt},
        {"yes", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HeadlessConsole::typedAnswer(c.line), c.answer) << c.line;
}

namespace {

// A console on the fake view, fed lines as the user types them.
class ConsoleTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        out = std::tmpfile();
        ASSERT_NE(out, nullptr);
        console = std::make_unique<HeadlessConsole>(view, out);
        said = printed().size();
    }
    void TearDown() override {
        console.reset();
        std::fclose(out);
        UiTest::TearDown();
    }
    QString printed() const { return writtenSoFar(out); }
    // What the console printed since the last look.
    QString news() {
        const QString all = printed();
        const QString fresh = all.mid(said);
        said = all.size();
        return fresh;
    }
    QString type(const QString& line) {
        news();
        console->typed(line);
        return news();
    }
    void ask(const AgentView::PairingRequest& request) {
        view.changePairing([&](AgentView::Pairing& p) { p.requests.append(request); });
    }

    std::FILE* out = nullptr;
    std::unique_ptr<HeadlessConsole> console;
    qsizetype said = 0;
};

} // namespace

// The user's request ends; another asks under the same name. Every change is
// said at once, and the word alone then answers none: only the tag does.
TEST_F(ConsoleTest, AWordAloneAnswersOnlyTheRequestShownWhileNothingChanged) {
    ScopedClock scoped(manualClock);
    const AgentView::PairingRequest mine{QUuid::createUuid(), "Pixel of Alice", "oruc3-aaaaa"};
    const AgentView::PairingRequest theirs{QUuid::createUuid(), "Pixel of Alice", "zuau2-bbbbb"};
    ask(mine);
    EXPECT_EQ(news(), HeadlessConsole::askedLine(mine.tag, mine.name, true, true) + "\n");
    view.endRequest(mine.id, PairingRequestEnd::phoneLeft);
    ask(theirs);
    EXPECT_EQ(news(), "vantle-agent: request oruc3-aaaaa ended: the phone left\n" +
                          HeadlessConsole::askedLine(theirs.tag, theirs.name, true, false) + "\n");
    const QString refused = type("approve");
    EXPECT_TRUE(refused.startsWith("vantle-agent: request zuau2-bbbbb from \"Pixel of Alice\" "
                                   "came within 5 seconds of your last answer or of another "
                                   "request, so \"approve\" alone answers none"))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains("zuau2-bbbbb from \"Pixel of Alice\""));
    // Asked for the tag once, the word alone still answers none.
    EXPECT_TRUE(type("approve").contains("alone answers none"));
    EXPECT_TRUE(view.approved.isEmpty());
    EXPECT_EQ(view.pairing().requests.size(), 1);

    // The tag answers, with or without its dash, and the answer says which.
    EXPECT_EQ(type("approve ZUAU2BBBBB"),
              "vantle-agent: approved the request zuau2-bbbbb from \"Pixel of Alice\"\n");
    EXPECT_EQ(view.approvedTags, QStringList({"ZUAU2BBBBB"}));
    EXPECT_TRUE(view.pairing().requests.isEmpty());

    // Said alone a quiet time after the user's last answer: the word answers it.
    manualClock.advance(HeadlessConsole::kQuietTime);
    const AgentView::PairingRequest next{QUuid::createUuid(), "Pixel of Alice", "k3f9q-ccccc"};
    ask(next);
    EXPECT_EQ(news(), HeadlessConsole::askedLine(next.tag, next.name, true, true) + "\n");
    manualClock.advance(HeadlessConsole::kReadTime);
    EXPECT_EQ(type("deny"),
              "vantle-agent: denied the request k3f9q-ccccc from \"Pixel of Alice\"\n");
    EXPECT_EQ(view.denied, QList<QUuid>({next.id}));
}

// Two waiting, or another asking after the one shown: the word alone names
// none, and a request ending elsewhere is said with its reason.
TEST_F(ConsoleTest, WithMoreThanOneRequestEachAnswerNeedsItsTag) {
    const AgentView::PairingRequest older{QUuid::createUuid(), "older", "o3f9q-aaaaa"};
    const AgentView::PairingRequest newer{QUuid::createUuid(), "newer", "n7k2a-bbbbb"};
    ask(older);
    ask(newer);
    EXPECT_TRUE(
        news().endsWith(HeadlessConsole::askedLine(newer.tag, newer.name, true, false) + "\n"));
    EXPECT_TRUE(type("deny").contains("alone answers none"));
    EXPECT_EQ(type("approve zzzzz-zzzzz"),
              "vantle-agent: no pairing request has the tag \"zzzzz-zzzzz\"\n");
    EXPECT_EQ(type("approve o3f9q"), "vantle-agent: no pairing request has the tag \"o3f9q\"\n");
    EXPECT_TRUE(view.approved.isEmpty());
    EXPECT_TRUE(view.denied.isEmpty());

    view.endRequest(older.id, PairingRequestEnd::expired);
    EXPECT_EQ(news(), "vantle-agent: request o3f9q-aaaaa ended: nobody answered it in time\n");
    EXPECT_TRUE(type("approve").contains("alone answers none"));
    view.endRequest(newer.id, PairingRequestEnd::approved);
    EXPECT_EQ(news(), "vantle-agent: request n7k2a-bbbbb ended: approved\n");
}

// What came just before a request decides whether the word alone may answer
// it: an answer of the user's, or another request coming or ending, within
// the quiet time makes its line name the tag, and the word alone then admits
// no one and says why. Lines that are no answer change nothing.
TEST_F(ConsoleTest, TheWordAloneAnswersOnlyARequestSaidAfterAQuietTime) {
    ScopedClock scoped(manualClock);
    using namespace std::chrono_literals;
    const Duration justBefore = HeadlessConsole::kQuietTime - 1ms;
    const auto cameAndWent = [&](PairingRequestEnd why) {
        const AgentView::PairingRequest earlier{QUuid::createUuid(), "Ana", "e4rlq-eeeee"};
        ask(earlier);
        view.endRequest(earlier.id, why);
    };
    struct Case {
        const char* intended;
        std::function<void()> before;
        Duration wait;
        bool bare;
    };
    const Case cases[] = {
        {"nothing before", [] {}, 0ms, true},
        {"an approve that answered nothing", [&] { type("approve"); }, justBefore, false},
        {"a deny naming no request", [&] { type("deny zzzzz-zzzzz"); }, justBefore, false},
        {"an answer with too many words", [&] { type("approve a b"); }, 0ms, false},
        {"a request that ended", [&] { cameAndWent(PairingRequestEnd::phoneLeft); }, justBefore,
         false},
        {"a request answered, then help and status typed",
         [&] {
             cameAndWent(PairingRequestEnd::approved);
             type("help");
             type("status");
             type("hello");
         },
         0ms, false},
        {"an approve a quiet time before", [&] { type("approve"); }, HeadlessConsole::kQuietTime,
         true},
        {"a request that ended a quiet time before",
         [&] { cameAndWent(PairingRequestEnd::expired); }, HeadlessConsole::kQuietTime, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        manualClock.advance(10 * HeadlessConsole::kQuietTime);
        view.approved.clear();
        c.before();
        manualClock.advance(c.wait);
        const AgentView::PairingRequest request{QUuid::createUuid(), "Bo", "b2b3b-bbbbb"};
        news();
        ask(request);
        EXPECT_EQ(news(),
                  HeadlessConsole::askedLine(request.tag, request.name, true, c.bare) + "\n");
        if (c.bare) {
            manualClock.advance(HeadlessConsole::kReadTime);
            EXPECT_EQ(type("approve").toStdString(),
                      "vantle-agent: approved the request b2b3b-bbbbb from \"Bo\"\n");
            EXPECT_EQ(view.approved, QList<QUuid>{request.id});
            continue;
        }
        // Retyped at once or much later, it admits no one while the line named the tag.
        for (const Duration later : {0ms, 10 * HeadlessConsole::kQuietTime}) {
            manualClock.advance(later);
            EXPECT_EQ(type("approve").toStdString(),
                      "vantle-agent: request b2b3b-bbbbb from \"Bo\" came within 5 seconds of "
                      "your last answer or of another request, so \"approve\" alone answers "
                      "none; type \"approve TAG\" with the tag your phone shows\n");
        }
        EXPECT_TRUE(view.approved.isEmpty());
        EXPECT_EQ(type("approve B2B3B-BBBBB").toStdString(),
                  "vantle-agent: approved the request b2b3b-bbbbb from \"Bo\"\n");
    }
}

// A request said a quiet time after the last answer, as a room member that
// saw the user's approval times it: the word alone answers it only once its
// line stood a read time. One typed sooner answers none, and from then on
// the word alone never does, however late it is retyped; the tag still does.
TEST_F(ConsoleTest, TheWordAloneAnswersOnlyALineThatStoodAReadTime) {
    ScopedClock scoped(manualClock);
    using namespace std::chrono_literals;
    const struct {
        const char* intended;
        Duration typedAfter;
        bool answers;
    } cases[] = {
        {"typed as the line appears", 200ms, false},
        {"typed just before the read time", HeadlessConsole::kReadTime - 1ms, false},
        {"typed once the line stood its read time", HeadlessConsole::kReadTime, true},
    };
    const QString approved = "vantle-agent: approved the request b2b3b-bbbbb from \"Bo\"\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intended);
        manualClock.advance(HeadlessConsole::kQuietTime);
        view.approved.clear();
        const AgentView::PairingRequest request{QUuid::createUuid(), "Bo", "b2b3b-bbbbb"};
        news();
        ask(request);
        EXPECT_EQ(news(), HeadlessConsole::askedLine(request.tag, request.name, true, true) + "\n");
        manualClock.advance(c.typedAfter);
        if (c.answers) {
            EXPECT_EQ(type("approve"), approved);
            EXPECT_EQ(view.approved, QList<QUuid>{request.id});
            continue;
        }
        for (const Duration later : {0ms, 10 * HeadlessConsole::kQuietTime}) {
            manualClock.advance(later);
            EXPECT_EQ(type(later == 0ms ? "approve" : "deny").toStdString(),
                      QStringLiteral("vantle-agent: request b2b3b-bbbbb from \"Bo\" was said "
                                     "less than 3 seconds before you first typed the word "
                                     "alone, so \"%1\" alone answers none; type \"%1 TAG\" "
                                     "with the tag your phone shows\n")
                          .arg(later == 0ms ? "approve" : "deny")
                          .toStdString());
        }
        EXPECT_TRUE(view.approved.isEmpty());
        EXPECT_TRUE(view.denied.isEmpty());
        EXPECT_EQ(type("approve B2B3B-BBBBB"), approved);
    }
}

// Every line typed gets an answer, an empty one too.
TEST_F(ConsoleTest, EveryCommandIsAnswered) {
    ScopedClock scoped(manualClock);
    EXPECT_EQ(type("approve"), "vantle-agent: nothing to approve: no phone waits to pair\n");
    EXPECT_EQ(type("deny k3f9q-aaaaa"), "vantle-agent: nothing to deny: no phone waits to pair\n");
    for (const char* blank : {"", " \t "})
        EXPECT_EQ(type(blank), "vantle-agent: an empty line does nothing; type \"status\" for the "
                               "pairing code and what waits, or \"help\" for the commands\n");
    EXPECT_TRUE(type("help").startsWith("vantle-agent: commands: \"approve TAG\""));
    EXPECT_EQ(type("hello there"),
              "vantle-agent: unknown command \"hello\"; type \"help\" for the commands\n");
    EXPECT_EQ(type("approve a b"), "vantle-agent: \"approve\" takes one tag at most\n");
    const QString status = type("STATUS");
    EXPECT_TRUE(status.contains("vantle-agent: listening for phones on port 7878\n"));
    EXPECT_TRUE(status.contains(view.pairing().codeFile));
    EXPECT_TRUE(status.contains("vantle-agent: 0 phones paired, 0 connected\n"));
    EXPECT_TRUE(status.endsWith("vantle-agent: no phone waits to pair\n"));
    // Past the quiet time after the answers above: the word alone answers it.
    manualClock.advance(HeadlessConsole::kQuietTime);
    const AgentView::PairingRequest waiting{QUuid::createUuid(), "Ana", "k3f9q-ddddd"};
    ask(waiting);
    EXPECT_TRUE(type("status").endsWith(
        HeadlessConsole::askedLine(waiting.tag, waiting.name, true, true) + "\n"));
}

// Lines typed on a descriptor reach the console.
TEST_F(UiTest, ALineTypedIntoTheConsoleAnswersTheRequestItNames) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        HeadlessConsole console(view, out);
        console.listenTo(fds[0]);
        const AgentView::PairingRequest request{QUuid::createUuid(), "Ana", "n7k2a-bbbbb"};
        view.setRequests({request});
        const QByteArray named = "hello\nApprove N7K2A-BBBBB\n";
        ASSERT_EQ(::write(fds[1], named.constData(), size_t(named.size())), named.size());
        ASSERT_TRUE(waitUntil([&] { return view.pairing().requests.isEmpty(); }));
        EXPECT_EQ(view.approvedTags, QStringList({"N7K2A-BBBBB"}));
        EXPECT_TRUE(writtenSoFar(out).contains("unknown command \"hello\""));
    }
    ::close(fds[1]);
    ::close(fds[0]);
    std::fclose(out);
}
