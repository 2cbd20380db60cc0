// The bridge between the user's terminal, the command and the socket.
#include "ptw_fixture.h"
#include "support/named_case.h"

#include <QJsonObject>
#include <csignal>
#include <cstdint>
#include <gtest/gtest.h>

namespace vantle::test {
namespace {

using PtwBridgeTest = PtwTest;

// Pseudo-random bytes covering every value, control characters included.
std::string payload(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// Position of the first difference, or npos: keeps failures of megabyte
// comparisons readable.
std::size_t firstDifference(const std::string& a, const std::string& b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i])
            return i;
    return a.size() == b.size() ? std::string::npos : n;
}

TEST_F(PtwBridgeTest, BytesPassBothWaysUnchanged) {
    PtyHarness term;
    // The command's own terminal is raw too, so the bytes come back as sent.
    startReady(term, ptw({"sh", "-c", "stty raw -echo -iexten; echo ready; exec cat"}));
    ASSERT_TRUE(term.waitForText("ready\n"));
    const std::size_t begin = term.output().find("ready\n") + 6;

    // A megabyte typed at once: the command echoes while it reads, so ptw
    // must keep reading output while the command is slow to take input.
    const std::string typed = payload(1 << 20, 1);
    ASSERT_TRUE(term.write(typed));
    ASSERT_TRUE(
        term.readUntil([&](const std::string& out) { return out.size() >= begin + typed.size(); }));
    EXPECT_EQ(firstDifference(term.output().substr(begin), typed), std::string::npos);

    // A client connecting now gets the last 262144 bytes, oldest first.
    const std::string socketPath = onlyManifest().value("socket_path").toString().toStdString();
    UnixSocketClient client;
    ASSERT_TRUE(client.connect(socketPath));
    const std::size_t connectedAt = term.output().size();
    const std::string replay = term.output().substr(connectedAt - 262144);
    ASSERT_TRUE(client.readAtLeast(replay.size()));

    // What the client types reaches the command; its echo reaches both.
    const std::string sent = payload(200 * 1024, 2);
    std::size_t written = 0;
    const auto done = [&] {
        return written == sent.size() && client.received().size() >= replay.size() + sent.size() &&
               term.output().size() >= connectedAt + sent.size();
    };
    const auto deadline = std::chrono::steady_clock::now() + kPtyLimit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        written += client.writeSome(std::string_view(sent).substr(written, 4096));
        client.drain();
        // Bounded reads keep the client from falling far behind the terminal.
        term.waitReadable(std::chrono::milliseconds(1));
        term.drain(16 * 1024);
    }
    ASSERT_TRUE(done());
    EXPECT_EQ(firstDifference(client.received(), replay + sent), std::string::npos);
    EXPECT_EQ(firstDifference(term.output().substr(connectedAt), sent), std::string::npos);
}

TEST_F(PtwBridgeTest, LargePasteToACommandThatWritesMoreThanItReadsDoesNotHang) {
    PtyHarness term;
    // Three bytes out for every byte in: a ptw that stopped reading output
    // while it waited to hand over input would deadlock with the command.
    startReady(term, ptw({"sh", "-c",
                          "stty raw -echo -iexten; echo ready; "
                          "exec tee /dev/stderr /dev/stderr >/dev/null"}));
    ASSERT_TRUE(term.waitForText("ready\n"));
    const std::size_t begin = term.output().find("ready\n") + 6;
    const std::string typed(1 << 20, 'p');
    ASSERT_TRUE(term.write(typed));
    ASSERT_TRUE(term.readUntil([&](const std::string& out) {
        return out.size() >= begin + 2 * typed.size();
    })) << "received "
        << term.output().size() - begin;
    EXPECT_EQ(term.output().find_first_not_of('p', begin), std::string::npos);
}

TEST_F(PtwBridgeTest, WindowSizeFollowsTheUserTerminal) {
    PtyHarness term;
    PtySpawnOptions options =
        ptw({"sh", "-c", "stty size; echo ready; while read x; do stty size; done"});
    options.rows = 30;
    options.cols = 90;
    startReady(term, options);
    EXPECT_NE(term.output().find("30 90"), std::string::npos) << term.output();

    ASSERT_TRUE(term.resize(40, 100));
    const std::size_t mark = term.output().size();
    ASSERT_TRUE(term.write("\r"));
    EXPECT_TRUE(term.waitForText("40 100", mark)) << term.output();
}

TEST_F(PtwBridgeTest, TerminalIsRawWhileBridgingAndRestoredAfter) {
    PtyHarness term;
    // The command leaves mouse reporting, bracketed paste, the alternate
    // screen and a hidden cursor behind.
    startReady(term, ptw({"sh", "-c",
                          "printf '\\033[?1049h\\033[?1000h\\033[?2004h\\033[?25l\\033[1m'; "
                          "echo ready; read x"}));
    auto raw = term.terminalModes();
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(raw->c_oflag & OPOST, 0u);

    ASSERT_TRUE(term.write("\r"));
    ASSERT_EQ(term.waitExit(), 0);
    ASSERT_GE(term.output().size(), kResetSequence.size());
    EXPECT_EQ(kResetSequence.size(), 74u);
    EXPECT_EQ(term.output().substr(term.output().size() - kResetSequence.size()), kResetSequence);

    auto restored = term.terminalModes();
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ICANON | ECHO | ISIG));
    EXPECT_EQ(restored->c_oflag & (OPOST | ONLCR), tcflag_t(OPOST | ONLCR));
    EXPECT_EQ(restored->c_iflag & ICRNL, tcflag_t(ICRNL));
}

struct EndedInput : NamedCase {
    std::vector<std::string> command;
    int status;
    const char* output; // expected in the terminal output
};

class PtwEndedInputTest : public PtwTest, public ::testing::WithParamInterface<EndedInput> {};

// Standard input that is no terminal, at its end from the start: the command
// runs to its own end, reads end-of-file as from a terminal (not a hang-up),
// its output reaches standard output and its status is ptw's. The terminal
// is left as it was.
TEST_P(PtwEndedInputTest, TheCommandRunsToItsEnd) {
    PtyHarness term;
    PtySpawnOptions options = ptw(GetParam().command);
    options.stdinIsTerminal = false;
    ASSERT_TRUE(term.spawn(options)) << term.error();
    EXPECT_EQ(term.waitExit(), GetParam().status);
    EXPECT_NE(term.output().find(GetParam().output), std::string::npos) << term.output();
    EXPECT_EQ(term.output().find("\x1b["), std::string::npos) << term.output();
    auto modes = term.terminalModes();
    ASSERT_TRUE(modes);
    EXPECT_NE(modes->c_lflag & ICANON, 0u);
    EXPECT_TRUE(manifestPaths().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, PtwEndedInputTest,
    ::testing::Values(
        EndedInput{"NoInputRead", {"sh", "-c", "echo hi; exit 3"}, 3, "hi\r"},
        EndedInput{"InputReadToItsEnd", {"sh", "-c", "cat; echo read-all"}, 0, "read-all"},
        EndedInput{"ReadAtTheEnd", {"sh", "-c", "read x; echo read=$?; exit 5"}, 5, "read=1"}),
    CaseName());

// Input from a pipe that ends within a line: the line reaches the command,
// then its end.
TEST_F(PtwBridgeTest, APipedLineLeftOpenIsHandedOverThenEnded) {
    PtyHarness term;
    PtySpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c",
                    "printf 'abc' | \"$0\" sh -c 'cat; echo; echo status=$?; exit 4'; "
                    "echo ptw=$?",
                    PTW_PATH};
    ASSERT_TRUE(term.spawn(options)) << term.error();
    EXPECT_EQ(term.waitExit(), 0);
    EXPECT_NE(term.output().find("abc"), std::string::npos) << term.output();
    EXPECT_NE(term.output().find("status=0"), std::string::npos) << term.output();
    EXPECT_NE(term.output().find("ptw=4"), std::string::npos) << term.output();
}

struct ShellInput : NamedCase {
    const char* input; // a shell word for ptw's standard input, e.g. "</dev/null"
    int status;
    const char* output; // expected in the output
};

class PtwShellInputTest : public PtwTest, public ::testing::WithParamInterface<ShellInput> {};

// bash's line editor starts after the input has ended and switches the
// terminal out of canonical mode: the end-of-file must still reach it, and
// bash ends with its own status.
TEST_P(PtwShellInputTest, BashReadsTheInputAndEnds) {
    PtyHarness term;
    PtySpawnOptions options;
    options.program = "/bin/sh";
    options.args = {"-c", std::string(GetParam().input) + " \"$0\" bash; echo ptw=$?", PTW_PATH};
    ASSERT_TRUE(term.spawn(options)) << term.error();
    EXPECT_EQ(term.waitExit(), 0);
    EXPECT_NE(term.output().find(GetParam().output), std::string::npos) << term.output();
    EXPECT_NE(term.output().find("ptw=" + std::to_string(GetParam().status)), std::string::npos)
        << term.output();
    EXPECT_TRUE(manifestPaths().isEmpty());
}

// The command is echoed as typed: h""i is printed as hi only by bash.
INSTANTIATE_TEST_SUITE_P(
    Inputs, PtwShellInputTest,
    ::testing::Values(ShellInput{"NoInput", "</dev/null", 0, "exit"},
                      ShellInput{"OneLine", "printf 'echo h\"\"i\\n' |", 0, "hi\r"},
                      ShellInput{"LastStatus", "printf 'echo h\"\"i\\nexit 4\\n' |", 4, "hi\r"}),
    CaseName());

} // namespace
} // namespace vantle::test
