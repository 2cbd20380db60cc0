// The cmux surface as an output source, a screen and an input route, against
// the fake cmux server.
#include "runtime/clock.h"
#include "support/coro_test.h"
#include "support/fake_cmux.h"
#include "support/temp_home.h"
#include "terminals/terminal_test_support.h"
#include "terminals/cmux/cmux_socket.h"
#include "terminals/input_chain.h"
#include "terminals/input_delivery.h"
#include "terminals/polled_text.h"
#include "terminals/terminal_manager.h"
#include "terminals/terminal_screen_reader.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vantle {
namespace {

using test::ChunkLog;
using test::makeSession;
using test::runTask;

const QString kWs = QStringLiteral("11111111-2222-3333-4444-555555555555");
const QString kSurface = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");

class CmuxRoutesTest : public test::TempHomeTest {
protected:
    QString socketPath() const { return home.file("cmux.sock"); }
    // The requests cmux received, as "method|key-or-text".
    static std::vector<std::string> requests(test::FakeCmux& cmux) {
        std::vector<std::string> seen;
        for (const std::string& line : cmux.received()) {
            const QJsonObject request =
                QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            if (request.isEmpty())
                continue; // a line command
            const QJsonObject params = request.value("params").toObject();
            const QString value = params.contains("key") ? params.value("key").toString()
                                                         : params.value("text").toString();
            seen.push_back(request.value("method").toString().toStdString() + "|" +
                           value.toStdString());
        }
        return seen;
    }
};

TEST(CmuxWorkspaceSearch, MatchesWholeFolderNamesOnly) {
    const QString home = "/home/a";
    const struct {
        const char* workspace;
        const char* cwd;
        bool matches;
    } cases[] = {
        {"api", "/home/a/src/api", true},
        {" api ", "/home/a/src/api/", true},
        {"~/src/api", "/home/a/src/api", true},
        {"/home/a/src/api", "/home/a/src/api", true},
        {"src/api", "/home/a/src/api", true},
        // Another project's folder of the same name, both ways round.
        {"~/old/api", "/home/a/src/api", false},
        {"~/src/api", "/home/a/old/api", false},
        {"/srv/api", "/home/a/src/api", false},
        {"/home/a/src/api", "/srv/api", false},
        {"old/api", "/home/a/src/api", false},
        {"~/src/api", "/srv/src/api", false},
        {"api-gateway", "/home/a/src/api", false},
        {"rapid", "/home/a/src/api", false},
        {"~/src/api-old", "/home/a/src/api", false},
        {"~b", "/home/ab", false}, // a longer user name is not home
        {"", "/home/a/src/api", false},
        {"api", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CmuxSurfaceOutput::workspaceMatches(c.workspace, c.cwd, home), c.matches)
            << c.workspace << " for " << c.cwd;
}

TEST_F(CmuxRoutesTest, ASurfaceIsBackfilledThenPolled) {
    ManualClock clock;
    ScopedClock scoped(clock);
    test::FakeCmux cmux(socketPath().toStdString());
    ASSERT_TRUE(cmux.listening());
    cmux.setWorkspaces({{kWs.toStdString(), "api-gateway", {"X"}},
                        {kWs.toStdString(), "api", {kSurface.toStdString()}}});
    cmux.setScreenText(kSurface.toStdString(), "one\n\x1b[1mtwo\x1b[0m\n\n");
    CmuxClient client(socketPath());
    TerminalTools tools;
    tools.clients.borrow(client);
    TerminalManager manager(tools);

    // An agent in /x/api is found in the workspace named api, not api-gateway.
    auto session = makeSession(ProcessKind::codex("w"), std::nullopt, "agent:codex:pts-1:/x/api");
    ChunkLog log;
    ASSERT_TRUE(runTask(manager.ensureSession(*session, log.callback())));
    PTYSession* pty = manager.session(session->id());
    ASSERT_NE(pty, nullptr);
    EXPECT_EQ(test::cmuxSurfaceID(*pty), kSurface);
    ASSERT_EQ(pty->scrollback().count(), 2);
    EXPECT_EQ(pty->scrollback().last(1)[0].data, "two\n");
    EXPECT_TRUE(log.chunks.empty()) << "the backfill is history only";

    // The last line waits for one below it, or for the text to stay still.
    const struct {
        const char* text;
        QByteArray live;
        int waitMs = 200;
    } polls[] = {
        {"one\ntwo\nthree\nfour\n", "three\n"},
        {"two\nthree\nfour\nfive\n", "four\n"}, // a full window that scrolled
        {"two\nthree\nfour\nfive\n", "five\n", int(PolledText::kSettleMs)},
        {"ERROR: gone\n", ""},
        {"", ""},
    };
    for (const auto& poll : polls) {
        log.chunks.clear();
        cmux.setScreenText(kSurface.toStdString(), poll.text);
        const size_t before = cmux.received().size();
        ASSERT_TRUE(test::waitUntil([&] {
            if (cmux.received().size() == before && clock.pendingSleepers() > 0)
                clock.advance(Duration(poll.waitMs));
            return cmux.received().size() > before;
        }));
        ASSERT_TRUE(test::waitUntil([&] { return clock.pendingSleepers() > 0; }));
        EXPECT_EQ(log.joined(), poll.live) << poll.text;
    }
    EXPECT_EQ(pty->sequence(), 5u);
    manager.removeSession(session->id());
}

TEST_F(CmuxRoutesTest, ScreenReadsAndInputReachTheSurface) {
    test::FakeCmux cmux(socketPath().toStdString());
    cmux.setScreenText(kSurface.toStdString(), "\x1b[32m$ ls\x1b[0m\n\nsrc\n");
    CmuxClient client(socketPath());
    TerminalScreenReader reader(HostClients().borrow<CmuxInput>(client.input()));
    auto session = makeSession(ProcessKind::cmux(kWs, kSurface), std::nullopt);
    const auto lines = runTask(reader.read(TerminalScreenReader::Target::of(*session)));
    ASSERT_TRUE(lines && *lines);
    EXPECT_EQ(**lines, (QStringList{"$ ls", "src"}));

    TerminalManager manager;
    InputChain chain;
    InputDelivery delivery(manager, chain, {}, HostClients().borrow<CmuxInput>(client.input()));
    EXPECT_EQ(runTask(delivery.enqueueInput(session.get(), "draft", false)), true);
    EXPECT_EQ(runTask(delivery.enqueueInput(session.get(), "go", true)), true);
    EXPECT_EQ(runTask(delivery.sendRaw("\x03", session.get())), true);
    const std::vector<std::string> expected{"surface.read_text|",      "surface.send_text|draft",
                                            "surface.send_key|ctrl-u", "surface.send_text|go",
                                            "surface.send_key|enter",  "surface.send_key|ctrl-c"};
    EXPECT_EQ(requests(cmux), expected);
}

TEST_F(CmuxRoutesTest, UnreachableOrRefusingCmuxReportsFailure) {
    auto session = makeSession(ProcessKind::cmux(kWs, kSurface), std::nullopt);
    TerminalManager manager;
    InputChain chain;
    CmuxClient client(socketPath());
    InputDelivery delivery(manager, chain, {}, HostClients().borrow<CmuxInput>(client.input()));
    auto attempts = [&] {
        return std::vector<std::optional<bool>>{
            runTask(delivery.enqueueInput(session.get(), "hi", true)),
            runTask(delivery.enqueueInput(session.get(), "hi", false)),
            runTask(delivery.sendRaw("\x1b", session.get()))};
    };
    const std::vector<std::optional<bool>> failed{false, false, false};
    EXPECT_EQ(attempts(), failed) << "no cmux";

    test::FakeCmux cmux(socketPath().toStdString(),
                        {.password = "pw", .keepOpen = false, .hang = false, .splitDelayMs = 0});
    cmux.setScreenText(kSurface.toStdString(), "secret\n");
    EXPECT_EQ(attempts(), failed) << "access denied";
    TerminalScreenReader reader(HostClients().borrow<CmuxInput>(client.input()));
    const auto refused = runTask(reader.read(TerminalScreenReader::Target::of(*session)));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused) << "nothing read";

    ASSERT_TRUE(client.setPassword(QString("pw")));
    const std::vector<std::optional<bool>> delivered{true, true, true};
    EXPECT_EQ(attempts(), delivered);
}

} // namespace
} // namespace vantle
