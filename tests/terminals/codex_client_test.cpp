// The Codex app-server client against a scripted app server child process,
// and the native sessions that forward to it.
#include "terminals/codex_app_server_client.h"
#include "terminals/native_sessions.h"

#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace vantle {
namespace {

using test::runTask;
using test::waitUntil;

// Records every line it reads; answers "turn/start" with a notification, a
// message split across two writes, an over-long line, a line that is not
// JSON-RPC, an approval request and then the response; answers
// "turn/interrupt" at once and ignores anything else.
const char* const kFakeServer = R"(import json, sys
rec = open(sys.argv[1], "a")
out = sys.stdout.buffer
def send(b):
    out.write(b); out.flush()
for line in sys.stdin:
    rec.write(line); rec.flush()
    msg = json.loads(line)
    m = msg.get("method")
    if m == "turn/start":
        t = msg["params"]["threadId"].encode()
        send(b'{"jsonrpc":"2.0","method":"turn/started","params":{"threadId":"' + t + b'"}}\n')
        send(b'{"jsonrpc":"2.0","method":"item/agentMessage/delta","par')
        send(b'ams":{"threadId":"' + t + b'","itemId":"m1","delta":"Hello"}}\n')
        send(b'{"jsonrpc":"2.0","method":"turn/started","params":{"pad":"' + b"x" * 5000 + b'"}}\n')
        send(b'[1,2,3]\n')
        send(b'{"jsonrpc":"2.0","id":77,"method":"item/commandExecution/requestApproval","params":{"threadId":"' + t + b'","reason":"run ls"}}\n')
        send(b'{"jsonrpc":"2.0","id":' + str(msg["id"]).encode() + b',"result":{"turn":{"id":"u1"}}}\n')
    elif m == "turn/interrupt":
        send(b'{"jsonrpc":"2.0","id":' + str(msg["id"]).encode() + b',"result":{}}\n')
)";

class CodexClientTest : public test::TempHomeTest {
protected:
    CodexClientTest() {
        QFile script(home.file("fake_server.py"));
        script.open(QIODevice::WriteOnly);
        script.write(QByteArray("#!/usr/bin/python3\nimport sys\nsys.argv[1:] = [\"") +
                     home.file("received").toUtf8() + "\"]\n" + kFakeServer);
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    std::shared_ptr<CodexAppServerClient> startClient() {
        auto client = std::make_shared<CodexAppServerClient>(
            CodexAppServerClient::Config{home.file("fake_server.py"), home.path()}, 1024);
        EXPECT_TRUE(client->start());
        return client;
    }
    QList<QJsonObject> received() const {
        QFile file(home.file("received"));
        QList<QJsonObject> lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                lines << QJsonDocument::fromJson(line).object();
        }
        return lines;
    }
};

TEST_F(CodexClientTest, FramesRequestsResponsesNotificationsAndServerRequests) {
    auto client = startClient();
    QStringList events;
    client->onState = [&](QString thread, CodexAppServerClient::State state,
                          std::optional<QString> detail) {
        events << "state " + thread + " " + CodexAppServerClient::rawValue(state) + " " +
                      detail.value_or("-");
    };
    client->onPrompt = [&](QString thread, CodexAppServerClient::Prompt prompt) {
        events << "prompt " + thread + " " + prompt.requestID + " " + prompt.title;
    };
    client->onContent = [&](QString thread, QList<CodexAppServerClient::Msg> messages) {
        events << "content " + thread + " " + messages.last().id + " " + messages.last().text;
    };

    ASSERT_TRUE(runTask(client->send("T1", "fix the \"bug\"\n-now")));
    EXPECT_EQ(events, (QStringList{"content T1 u-0 fix the \"bug\"\n-now", "state T1 running -",
                                   "content T1 m1 Hello", "prompt T1 77 run ls",
                                   "state T1 waitingForInput run ls"}))
        << "the over-long line and the list were dropped, the split line joined";
    EXPECT_EQ(client->currentThread(), "T1");

    client->answer("77", "approved");
    ASSERT_TRUE(runTask(client->interrupt("T1")));
    ASSERT_TRUE(waitUntil([&] { return received().size() == 3; }));
    const QJsonObject start{
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "turn/start"},
        {"params",
         QJsonObject{{"threadId", "T1"},
                     {"input", QJsonArray{QJsonObject{{"type", "text"},
                                                      {"text", "fix the \"bug\"\n-now"}}}}}}};
    EXPECT_EQ(received()[0], start);
    EXPECT_EQ(received()[1], (QJsonObject{{"jsonrpc", "2.0"},
                                          {"id", 77},
                                          {"result", QJsonObject{{"decision", "approved"}}}}));
    EXPECT_EQ(received()[2], (QJsonObject{{"jsonrpc", "2.0"},
                                          {"id", 2},
                                          {"method", "turn/interrupt"},
                                          {"params", QJsonObject{{"threadId", "T1"}}}}));
    EXPECT_EQ(client->nextID(), 3) << "consecutive ids";
    EXPECT_EQ(client->transcript().value("T1").size(), 2);
}

TEST_F(CodexClientTest, WaitingRequestsEndWhenTheClientStops) {
    auto client = startClient();
    auto unanswered = client->request("unknown/method", {});
    bool done = false;
    std::optional<QJsonObject> result{QJsonObject{{"not", "reset"}}};
    auto chained = unanswered.then([&](std::optional<QJsonObject> value) {
        result = value;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return received().size() == 1; }));
    EXPECT_FALSE(done);
    client->stop();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(result);
    EXPECT_EQ(client->pendingRequests(), 0);

    // Without a server nothing is written and the caller is not left waiting forever.
    CodexAppServerClient idle(CodexAppServerClient::Config{std::nullopt, home.path()});
    EXPECT_FALSE(idle.start());
    auto lost = idle.request("turn/start", {});
    bool ended = false;
    auto after = lost.then([&](std::optional<QJsonObject>) { ended = true; });
    idle.stop();
    EXPECT_TRUE(waitUntil([&] { return ended; }));
}

TEST(CodexResponseIDTest, DecimalIdsAreNumbersEverythingElseText) {
    EXPECT_EQ(CodexAppServerClient::responseID("42"), QJsonValue(42));
    EXPECT_EQ(CodexAppServerClient::responseID("+7"), QJsonValue(7));
    EXPECT_EQ(CodexAppServerClient::responseID("-3"), QJsonValue(-3));
    EXPECT_EQ(CodexAppServerClient::responseID("4a"), QJsonValue("4a"));
    EXPECT_EQ(CodexAppServerClient::responseID(""), QJsonValue(""));
    EXPECT_EQ(CodexAppServerClient::responseID("99999999999999999999"),
              QJsonValue("99999999999999999999"));
    EXPECT_EQ(CodexAppServerClient::stateFromRaw("waitingForInput"),
              CodexAppServerClient::State::waitingForInput);
    EXPECT_EQ(CodexAppServerClient::stateFromRaw("Running"), std::nullopt);
}

TEST(JsonRpcSplitterTest, JoinsPartialLinesAndDropsOverLongOnes) {
    JsonRpcLines::Splitter splitter(8);
    EXPECT_TRUE(splitter.feed("abc").empty());
    EXPECT_EQ(splitter.feed("de\nfg"), std::vector<QByteArray>{"abcde"});
    EXPECT_EQ(splitter.feed("h\n0123456789"), std::vector<QByteArray>{"fgh"});
    EXPECT_TRUE(splitter.feed("more of it").empty());
    EXPECT_EQ(splitter.feed("\nok\n\n"), std::vector<QByteArray>{"ok"});
    EXPECT_EQ(splitter.dropped(), 1);
}

TEST_F(CodexClientTest, NativeSessionsForwardToTheirFoldersClient) {
    NativeSessions sessions;
    const QUuid nobody = QUuid::createUuid();
    // With nobody attached every operation is a quiet no-op.
    EXPECT_TRUE(runTask(sessions.sendInput(nobody, "x")));
    EXPECT_TRUE(runTask(sessions.answer(nobody, "approved")));
    EXPECT_TRUE(runTask(sessions.interrupt(nobody)));
    EXPECT_TRUE(runTask(sessions.end(nobody)));
    EXPECT_TRUE(runTask(sessions.shutdown()));
    EXPECT_TRUE(received().isEmpty());

    auto client = startClient();
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    sessions.attach({a, "codex", "TA", "/w"}, client);
    sessions.attach({b, "codex", "TB", "/w"}, nullptr);
    ASSERT_TRUE(runTask(sessions.sendInput(b, "hello")));
    sessions.setPendingRequest(b, "77");
    ASSERT_TRUE(runTask(sessions.answer(b, "denied")));
    ASSERT_TRUE(runTask(sessions.answer(b, "denied"))) << "answered once only";
    ASSERT_TRUE(waitUntil([&] { return received().size() == 2; }));
    EXPECT_EQ(received()[0].value("params").toObject().value("threadId"), "TB");
    EXPECT_EQ(received()[1].value("result").toObject().value("decision"), "denied");

    ASSERT_TRUE(runTask(sessions.end(a)));
    EXPECT_TRUE(client->running()) << "the folder's other session still uses it";
    ASSERT_TRUE(runTask(sessions.end(b)));
    EXPECT_FALSE(client->running());
    EXPECT_FALSE(sessions.hasClient("/w"));
}

} // namespace
} // namespace vantle
