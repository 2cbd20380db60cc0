#include "ui/headless_console.h"

#include "link/pairing_store.h"
#include "ui_fixture.h"

#include <cstdio>

using namespace vantle;
using namespace vantle::test;

TEST(HeadlessConsoleLines, TheCodeIsPrintedOnlyToATerminal) {
    HeadlessConsole::Facts facts{"build-box", 7878, "ABC234", "/home/u/.local/share/pairing.json",
                                 "",          "",   ""};
    EXPECT_EQ(
        HeadlessConsole::lines(facts, true),
        QStringList({"Vantle: this machine is \"build-box\"",
                     "Vantle: listening for phones on port 7878", "Vantle: pairing code ABC234"}));
    const QStringList journal = HeadlessConsole::lines(facts, false);
    EXPECT_EQ(journal.last(), "Vantle: the pairing code is in /home/u/.local/share/pairing.json "
                              "(readable by this user only)");
    EXPECT_FALSE(journal.join('\n').contains("ABC234"));
    facts.port = 0;
    EXPECT_EQ(HeadlessConsole::lines(facts, true)[1], "Vantle: not listening for phones yet");
    // What terminal control could not install is one more line, with the reason.
    facts.installProblems = "no python3 for the hook script";
    EXPECT_EQ(HeadlessConsole::lines(facts, true).last(),
              "Vantle: terminal control is not fully set up: no python3 for the hook script");
}

// A port it cannot listen on takes the place of "not listening yet"; a failed
// advertisement is one more line under the port.
TEST(HeadlessConsoleLines, SayWhyPhonesCannotReachOrFindThisMachine) {
    HeadlessConsole::Facts facts{"build-box", 0,
                                 "ABC234",    "/p.json",
                                 "",          "cannot listen on port 7878: Address already in use",
                                 ""};
    EXPECT_EQ(HeadlessConsole::lines(facts, true)[1],
              "Vantle: cannot listen on port 7878: Address already in use");
    facts.port = 7878;
    facts.listenProblem.clear();
    facts.advertisementProblem = "not advertised on the local network (no daemon)";
    EXPECT_EQ(HeadlessConsole::lines(facts, true).mid(1, 2),
              QStringList({"Vantle: listening for phones on port 7878",
                           "Vantle: not advertised on the local network (no daemon)"}));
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
        EXPECT_TRUE(after.mid(first.size()).startsWith("Vantle: the pairing code is in"))
            << after.toStdString();
    }
    std::fclose(out);
}
