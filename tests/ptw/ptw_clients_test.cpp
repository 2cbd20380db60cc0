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

TEST_F(PtwClientsTest, ClientThatNeverReadsIsDroppedWithoutStallingTheTerminal) {
    PtyHarness term;
    startReady(term, ptw({"sh", "-c",
                          "echo ready; read x; head -c 8388608 /dev/zero | tr '\\000' x; "
                          "echo; echo done; read y"}));
    const std::string path = socketOf(onlyManifest());
    UnixSocketClient stuck;
    UnixSocketClient reader;
    ASSERT_TRUE(stuck.connect(path));
    ASSERT_TRUE(reader.connect(path));
    ASSERT_TRUE(reader.readAtLeast(7)); // both accepted: "ready\r\n" replayed
    const std::size_t from = term.output().size();

    ASSERT_TRUE(term.write("\r"));
    // Eight megabytes pass to the terminal although one client takes none.
    // The reader keeps pace with the terminal, as a live client would.
    std::size_t searched = from;
    const auto finished = [&](const std::string& out) {
        reader.drain();
        if (out.find("done\r\n", searched) != std::string::npos)
            return true;
        searched = out.size() > 6 ? out.size() - 6 : 0;
        return false;
    };
    const auto deadline = std::chrono::steady_clock::now() + kPtyLimit * 2;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        term.drain(16 * 1024);
        done = finished(term.output());
        if (!done)
            term.waitReadable(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(done) << "terminal received " << term.output().size() - from << " bytes";

    ASSERT_TRUE(reader.readUntil(
        [&](const std::string& got) { return got.size() >= 7 + (term.output().size() - from); }));
    EXPECT_TRUE(reader.received().substr(7) == term.output().substr(from));
    EXPECT_FALSE(reader.closedByPeer());

    // The stuck client was cut off: what it can still read ends early.
    EXPECT_TRUE(stuck.waitClosed());
    EXPECT_LT(stuck.received().size(), 8u * 1024 * 1024);
}

} // namespace
} // namespace vantle::test
