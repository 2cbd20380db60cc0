// How a ptw session ends: statuses, signals, and the files left behind.
#include "ptw_fixture.h"
#include "support/named_case.h"

#include <QDir>
#include <QJsonObject>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>

namespace vantle::test {
namespace {

using PtwLifecycleTest = PtwTest;

struct Ending : NamedCase {
    int signal; // 0: the terminal is closed instead
    int status;
};

class PtwEndingTest : public PtwTest, public ::testing::WithParamInterface<Ending> {};

TEST_P(PtwEndingTest, RemovesManifestAndSocketAndRestoresTheTerminal) {
    PtyHarness term;
    startReady(term, ptw({"sh", "-c", "echo ready; read x"}));
    const QJsonObject manifest = onlyManifest();
    const std::string socketPath = manifest.value("socket_path").toString().toStdString();
    ASSERT_TRUE(exists(socketPath));

    if (GetParam().signal) {
        ASSERT_TRUE(term.signal(GetParam().signal));
        EXPECT_EQ(term.waitExit(), GetParam().status);
        EXPECT_EQ(term.output().substr(term.output().size() - kResetSequence.size()),
                  kResetSequence);
        auto modes = term.terminalModes();
        ASSERT_TRUE(modes);
        EXPECT_NE(modes->c_lflag & ICANON, 0u);
    } else {
        term.closeTerminal();
        EXPECT_EQ(term.waitExit(), GetParam().status);
    }
    EXPECT_TRUE(manifestPaths().isEmpty());
    EXPECT_FALSE(exists(socketPath));
}

INSTANTIATE_TEST_SUITE_P(Endings, PtwEndingTest,
                         ::testing::Values(Ending{"Hangup", SIGHUP, 129},
                                           Ending{"Terminate", SIGTERM, 143},
                                           Ending{"TerminalClosed", 0, 129}),
                         CaseName());

struct CommandStatus : NamedCase {
    std::vector<std::string> command;
    int status;
    const char* output; // expected in the terminal output
};

class PtwStatusTest : public PtwTest, public ::testing::WithParamInterface<CommandStatus> {};

TEST_P(PtwStatusTest, PassesTheCommandsStatusOn) {
    PtyHarness term;
    ASSERT_TRUE(term.spawn(ptw(GetParam().command))) << term.error();
    EXPECT_EQ(term.waitExit(), GetParam().status);
    EXPECT_NE(term.output().find(GetParam().output), std::string::npos) << term.output();
    EXPECT_TRUE(manifestPaths().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, PtwStatusTest,
    ::testing::Values(
        CommandStatus{"Success", {"sh", "-c", "echo fine"}, 0, "fine"},
        CommandStatus{"Failure", {"sh", "-c", "echo failing; exit 3"}, 3, "failing"},
        CommandStatus{"KilledBySignal", {"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        CommandStatus{"CannotStart",
                      {"/nonexistent/command"},
                      127,
                      "ptw: cannot run \"/nonexistent/command\": No such file or "
                      "directory\r\n"},
        CommandStatus{"NotOnThePath",
                      {"no-such-command", "--help"},
                      127,
                      "ptw: cannot run \"no-such-command\": No such file or "
                      "directory\r\n"},
        CommandStatus{"NotExecutable",
                      {"/etc/passwd"},
                      126,
                      "ptw: cannot run \"/etc/passwd\": Permission denied\r\n"},
        CommandStatus{"Help", {"--help"}, 0, "Usage: ptw [--] COMMAND [ARGS...]\r\n"},
        CommandStatus{"ShortHelp", {"-h", "sh"}, 0, "Usage: ptw [--] COMMAND"},
        CommandStatus{"DashedCommandAfterTheEnd",
                      {"--", "-x"},
                      127,
                      "ptw: cannot run \"-x\": No such file or directory\r\n"},
        CommandStatus{"CommandAfterTheEnd", {"--", "sh", "-c", "echo fine"}, 0, "fine"},
        CommandStatus{"UnknownOption",
                      {"--bogus", "sh"},
                      2,
                      "ptw: unknown option \"--bogus\" (a command that starts with "
                      "a dash goes after --); try \"ptw --help\"\r\n"},
        CommandStatus{"Version", {"--version"}, 0, "ptw 0.1.0 (Vantle Agent)\r\n"},
        CommandStatus{"ShortVersion", {"-v"}, 0, "ptw 0.1.0 (Vantle Agent)\r\n"}),
    CaseName());

TEST_F(PtwLifecycleTest, ChildIgnoringHangupIsKilledAfterTheBridgeEnds) {
    PtyHarness term;
    // The command gives up its terminal but lives on, deaf to SIGHUP.
    startReady(term, ptw({"sh", "-c",
                          "trap '' HUP; echo ready; read x; "
                          "exec sleep 600 </dev/null >/dev/null 2>&1"}));
    const pid_t child = onlyManifest().value("pid").toInt();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(term.write("\r"));

    EXPECT_EQ(term.waitExit(), 128 + SIGKILL);
    EXPECT_EQ(::kill(child, 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_TRUE(manifestPaths().isEmpty());
    EXPECT_EQ(term.output().substr(term.output().size() - kResetSequence.size()), kResetSequence);
}

TEST_F(PtwLifecycleTest, MissingHomeFailsBeforeCreatingAnything) {
    PtyHarness term;
    PtySpawnOptions options = ptw({"sh", "-c", "echo should not run"});
    options.unsetEnv = {"HOME"};
    ASSERT_TRUE(term.spawn(options)) << term.error();
    EXPECT_EQ(term.waitExit(), 1);
    EXPECT_EQ(term.output(), "ptw: no $HOME\r\n");
    EXPECT_FALSE(QDir(home.file(".vantle")).exists());
}

// A socket path must fit a Unix socket address (107 bytes): under a long HOME
// it does not, and the session would be listed but not controllable.
TEST_F(PtwLifecycleTest, HomeTooLongForTheSocketSaysTheSessionCannotBeControlled) {
    QString longHome = home.path() + "/";
    longHome += QString(100 - longHome.size(), QLatin1Char('h'));
    ASSERT_EQ(longHome.size(), 100);
    ASSERT_TRUE(QDir().mkpath(longHome));
    PtyHarness term;
    PtySpawnOptions options = ptw({"sh", "-c", "echo done"});
    options.setEnv = {{"HOME", longHome.toStdString()}};
    ASSERT_TRUE(term.spawn(options)) << term.error();
    EXPECT_EQ(term.waitExit(), 0);
    EXPECT_NE(term.output().find("ptw: no control socket, its path under $HOME is"),
              std::string::npos)
        << term.output();
    EXPECT_NE(term.output().find("the phone cannot type into this session\r\n"), std::string::npos);
    EXPECT_NE(term.output().find("done"), std::string::npos);
}

} // namespace
} // namespace vantle::test
