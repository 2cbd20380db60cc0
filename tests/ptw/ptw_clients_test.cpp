// Clients of the session socket: what they receive, how many, and that none
// of them can hold the session up.
#include "ptw_fixture.h"
#include "support/coro_test.h"

#include <QJsonObject>
#include <array>
#include <gtest/gtest.h>
#include <memory>

namespace vantle::test {
namespace {

using PtwClientsTest = PtwTest;

std::string socketOf(const QJsonObject& manifest) {
    return manifest.value("socket_path").toString().toStdString();
}

TEST_F(PtwClientsTest, EarlyClientGetsOnlyWhatFollowsAndTypesIntoTheCommand) {
    PtyHarness term;
    ASSERT_TRUE(term.spawn(ptw({"sh", "-c", "read x; echo \"got $x\"; read y"}))) << term.error();
    // The socket listens before the manifest appears.
    ASSERT_TRUE(waitUntil([&] { return manifestPaths().size() == 1; }, kPtyLimit));
    UnixSocketClient client;
    ASSERT_TRUE(client.connect(socketOf(onlyManifest())));

    ASSERT_TRUE(client.write("hello\r"));
    ASSERT_TRUE(term.waitForText("got hello\r\n"));
    ASSERT_TRUE(client.readUntil(
        [&](const std::string& got) { return got.find("got hello\r\n") != std::string::npos; }));
    // Nothing was replayed: the client saw the same stream as the terminal.
    EXPECT_EQ(client.received(), term.output());
    EXPECT_EQ(term.output(), "hello\r\ngot hello\r\n");
}

TEST_F(PtwClientsTest, NinthClientIsClosedAtOnceAndTheSlotFreesAgain) {
    PtyHarness term;
    startReady(term, ptw({"sh", "-c", "echo ready; while read x; do echo \"got $x\"; done"}));
    const std::string path = socketOf(onlyManifest());
    const std::string replay = "ready\r\n";

    std::array<UnixSocketClient, 8> clients;
    for (auto& client : clients) {
        ASSERT_TRUE(client.connect(path));
        ASSERT_TRUE(client.readAtLeast(replay.size())); // accepted and replayed to
    }
    UnixSocketClient ninth;
    ASSERT_TRUE(ninth.connect(path));
    EXPECT_TRUE(ninth.waitClosed());
    EXPECT_EQ(ninth.received(), "");

    // The eight are unaffected.
    ASSERT_TRUE(term.write("one\r"));
    for (auto& client : clients) {
        EXPECT_TRUE(client.readUntil(
            [](const std::string& got) { return got.find("got one\r\n") != std::string::npos; }));
        EXPECT_EQ(client.received(), replay + "one\r\ngot one\r\n");
    }

    // Once one leaves, a new connection is served again (after ptw has seen
    // the leaving, so a few attempts may still be turned away).
    clients[3].close();
    const std::string expected = replay + "one\r\ngot one\r\n";
    bool served = false;
    const auto deadline = std::chrono::steady_clock::now() + kPtyLimit;
    while (!served && std::chrono::steady_clock::now() < deadline) {
        UnixSocketClient next;
        ASSERT_TRUE(next.connect(path));
        served = next.readAtLeast(expected.size()) && next.received() == expected;
        if (served) {
            ASSERT_TRUE(term.write("two\r"));
            EXPECT_TRUE(next.readUntil(
                [](const std::string& got) { return got.find("got two") != std::string::npos; }));
        }
    }
    EXPECT_TRUE(served);
}

// A skip notice in `got` from `from` on: "[N lines skipped: ...]\r\n" or
// the same in bytes, maybe after a line break of its own.
struct Notice {
    std::size_t begin = std::string::npos; // its line break included
    std::size_t end = 0;
    std::size_t count = 0;
    bool bytes = false;
    bool breaksLine = false;
};
Notice nextNotice(const std::string& got, std::size_t from) {
    for (std::size_t at = got.find(" skipped: ", from); at != std::string::npos;
         at = got.find(" skipped: ", at + 1)) {
        Notice n;
        std::size_t word = got.rfind(' ', at - 1);
        if (word == std::string::npos)
            continue;
        const std::string unit = got.substr(word + 1, at - word - 1);
        std::size_t open = got.rfind('[', word);
        const std::size_t close = got.find("]\r\n", at);
        if ((unit != "lines" && unit != "bytes") || open == std::string::npos ||
            close == std::string::npos || open < from)
            continue;
        n.count = std::stoull(got.substr(open + 1, word - open - 1));
        n.bytes = unit == "bytes";
        n.breaksLine = open >= 2 && got.compare(open - 2, 2, "\r\n") == 0 && n.bytes;
        n.begin = n.breaksLine ? open - 2 : open;
        n.end = close + 3;
        return n;
    }
    return {};
}

// Walks what a client got against the stream the terminal got: every piece
// between skip notices must be the stream where the notices before it left
// off, each notice must stand on a line of its own, and the client must
// reach the stream's end. Gives the first fault, or nothing.
std::string namedSkipFault(const std::string& stream, const std::string& got, int* notices) {
    std::size_t at = 0;
    std::size_t taken = 0;
    for (Notice n = nextNotice(got, 0); n.begin != std::string::npos; n = nextNotice(got, taken)) {
        const std::size_t piece = n.begin - taken;
        if (stream.compare(at, piece, got, taken, piece) != 0)
            return "a piece before notice " + std::to_string(*notices + 1) + " is not the stream";
        at += piece;
        if (!n.breaksLine && at > 0 && stream[at - 1] != '\n')
            return "a notice does not stand on a line of its own";
        if (n.bytes) {
            at += n.count;
        } else {
            for (std::size_t line = 0; line < n.count; ++line) {
                at = stream.find('\n', at);
                if (at == std::string::npos)
                    return "a notice names more lines than there were";
                ++at;
            }
        }
        ++*notices;
        taken = n.end;
    }
    if (stream.compare(at, std::string::npos, got, taken) != 0)
        return "what follows the last notice is not the rest of the stream";
    return {};
}

// A client that takes nothing while the command prints far more than the
// wrapper keeps holds neither the terminal nor the other clients up. When it
// reads again it gets what it missed named in notices on lines of their own,
// cut at line ends (a line longer than half the ring in bytes), and the
// stream whole on either side.
TEST_F(PtwClientsTest, ClientThatStopsReadingGetsWhatItMissedNamedNeverSpliced) {
    const struct {
        const char* name;
        const char* print;
    } cases[] = {
        {"numbered lines", "seq 1 1500000"},
        {"a line longer than the ring", "seq 1 10; head -c 12000000 /dev/zero | tr '\\000' x; "
                                        "echo; seq 11 20"},
        {"lines of many lengths", "awk 'BEGIN { for (i = 1; i <= 40000; i++) { "
                                  "s = sprintf(\"%d \", i); while (length(s) < (i * 37) % 900) "
                                  "s = s \"\\303\\251\\033[1m\"; print s } }'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PtyHarness term;
        startReady(term,
                   ptw({"sh", "-c",
                        std::string("echo ready; read x; ") + c.print + "; echo done; read y"}));
        const std::string path = socketOf(onlyManifest());
        UnixSocketClient stuck;
        UnixSocketClient reader;
        ASSERT_TRUE(stuck.connect(path));
        ASSERT_TRUE(reader.connect(path));
        ASSERT_TRUE(reader.readAtLeast(7)); // both accepted: "ready\r\n" replayed
        const std::size_t from = term.output().size() - 7;

        ASSERT_TRUE(term.write("\r"));
        // The reader keeps pace with the terminal, as a live client would.
        std::size_t searched = from;
        const auto deadline = std::chrono::steady_clock::now() + kPtyLimit * 2;
        bool done = false;
        while (!done && std::chrono::steady_clock::now() < deadline) {
            term.drain(16 * 1024);
            reader.drain();
            done = term.output().find("done\r\n", searched) != std::string::npos;
            searched = term.output().size() > 6 ? term.output().size() - 6 : 0;
            if (!done)
                term.waitReadable(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(done) << "terminal received " << term.output().size() - from << " bytes";
        const std::string stream = term.output().substr(from);

        ASSERT_TRUE(
            reader.readUntil([&](const std::string& got) { return got.size() >= stream.size(); }));
        EXPECT_TRUE(reader.received() == stream);

        ASSERT_TRUE(stuck.readUntil([&](const std::string& got) {
            return got.size() >= 6 && got.compare(got.size() - 6, 6, "done\r\n") == 0;
        }));
        EXPECT_FALSE(stuck.closedByPeer());
        int notices = 0;
        EXPECT_EQ(namedSkipFault(stream, stuck.received(), &notices), "");
        EXPECT_GE(notices, 1);
        EXPECT_LT(stuck.received().size(), stream.size());
        // The wrapper ends by SIGTERM, which takes its manifest with it.
        term.signal(SIGTERM);
        ASSERT_TRUE(term.waitExit(kPtyLimit));
    }
}

} // namespace
} // namespace vantle::test
