// Codex and OpenCode, end to end: the built vantle-agent as its own process,
// a fake `codex` that writes its rollout below ~/.codex/sessions and a fake
// `opencode` that writes its database, both under the real ptw in the
// temporary HOME; a phone opens their chats, searches them and asks for the
// commands of each.
#include "agent_process_test.h"
#include "ptw_agent.h"
#include "support/pty_harness.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

using namespace vantle;
using namespace vantle::test;

namespace {

const char* const kFakeCodex = R"PY(#!/usr/bin/python3
import datetime, json, os, tty
tty.setraw(0)
now = datetime.datetime.now(datetime.timezone.utc)
folder = os.path.join(os.environ["HOME"], ".codex", "sessions", now.strftime("%Y/%m/%d"))
os.makedirs(folder, exist_ok=True)
path = os.path.join(folder, "rollout-road.jsonl")
stamp = now.strftime("%Y-%m-%dT%H:%M:%S.%f")[:-3] + "Z"
def item(payload):
    return {"timestamp": stamp, "type": "response_item", "payload": payload}
with open(path, "w") as f:
    for record in [
        {"timestamp": stamp, "type": "session_meta", "payload": {"id": "road", "cwd": os.getcwd(), "timestamp": stamp}},
        item({"type": "message", "role": "user", "content": [{"type": "input_text", "text": "where is the zebra crossing"}]}),
        item({"type": "function_call", "name": "shell", "arguments": json.dumps({"command": ["ls", "-la"]}), "call_id": "c1"}),
        item({"type": "function_call_output", "call_id": "c1", "output": "zebra.txt"}),
        item({"type": "message", "role": "assistant", "content": [{"type": "output_text", "text": "Codex found it"}]}),
    ]:
        f.write(json.dumps(record) + "\n")
os.write(1, b"fake codex ready\r\n")
while os.read(0, 4096):
    pass
)PY";

const std::string kFakeOpenCode =
    std::string(kOpenCodeDatabase) + R"PY(ms = int(time.time() * 1000) + 2000
db.execute("INSERT INTO session VALUES ('ses_road', ?, ?)", (os.getcwd() + "/", ms))
db.execute("INSERT INTO message VALUES ('m1', 'ses_road', 1, ?)", (json.dumps({"role": "user"}),))
db.execute("INSERT INTO message VALUES ('m2', 'ses_road', 2, ?)", (json.dumps({"role": "assistant", "modelID": "oc-model"}),))
db.execute("INSERT INTO part VALUES ('p1', 'm1', 'ses_road', 1, ?)", (json.dumps({"type": "text", "text": "  a zebra in the database  "}),))
db.execute("INSERT INTO part VALUES ('p2', 'm2', 'ses_road', 2, ?)", (json.dumps({"type": "tool", "tool": "bash", "state": {"status": "error", "input": {"command": "make"}, "output": "failed"}}),))
db.execute("INSERT INTO part VALUES ('p3', 'm2', 'ses_road', 3, ?)", (json.dumps({"type": "text", "text": "OpenCode answered"}),))
db.commit()
os.write(1, b"fake opencode ready\r\n")
while os.read(0, 4096):
    pass
)PY";

struct ChatBlock {
    QString type, text, toolName, toolTarget, result;
    bool operator==(const ChatBlock&) const = default;
};

QList<ChatBlock> blocks(const PhoneMessage& message) {
    QList<ChatBlock> result;
    for (const auto& m : message.payload.value("messages").toArray())
        for (const auto& b : m.toObject().value("blocks").toArray()) {
            const QJsonObject block = b.toObject();
            result.append({block.value("type").toString(), block.value("text").toString(),
                           block.value("toolName").toString(), block.value("toolTarget").toString(),
                           block.value("result").toString()});
        }
    return result;
}

class OtherAgentsRoadTest : public AgentProcessTest {
protected:
    // Runs `script` as `name` under ptw in a folder of its own; gives the folder.
    QString startWrapped(PtyHarness& terminal, const QString& name, const char* script,
                         const QString& ready) {
        auto* work = new QTemporaryDir(home.file("work-XXXXXX"));
        folders_.emplace_back(work);
        const QString folder = QDir(work->path()).canonicalPath();
        const QString fake = writeFakeAgent(folder, name, script);
        PtySpawnOptions spawn;
        spawn.program = PTW_PATH;
        spawn.args = {fake.toStdString()};
        spawn.cwd = folder.toStdString();
        EXPECT_TRUE(terminal.spawn(spawn)) << terminal.error();
        EXPECT_TRUE(terminal.waitForText(ready.toStdString()));
        return folder;
    }

    std::vector<std::unique_ptr<QTemporaryDir>> folders_;
};

TEST_F(OtherAgentsRoadTest, ChatSearchAndCommandsOfCodexAndOpenCode) {
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);
    PtyHarness codexTerminal, openCodeTerminal;
    const QString codexFolder =
        startWrapped(codexTerminal, "codex", kFakeCodex, "fake codex ready");
    const QString openCodeFolder =
        startWrapped(openCodeTerminal, "opencode", kFakeOpenCode.c_str(), "fake opencode ready");
    QDir().mkpath(home.file(".codex/prompts"));
    QFile prompt(home.file(".codex/prompts/deploy.md"));
    ASSERT_TRUE(prompt.open(QIODevice::WriteOnly));
    prompt.write("# Deploy to staging\n");
    prompt.close();

    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));
    QHash<QString, QString> ids; // folder -> session id
    ASSERT_TRUE(waitForMessage(phone, [&](const PhoneMessage& message) {
        if (message.type == "session_list")
            for (const auto& entry : message.payload.value("sessions").toArray())
                ids.insert(entry.toObject().value("workingDirectory").toString(),
                           entry.toObject().value("id").toString());
        return ids.contains(codexFolder) && ids.contains(openCodeFolder);
    })) << "the wrapped agents were never listed";

    const auto chatOf = [&](const QString& folder) {
        phone.send("chat_request", {{"sessionID", ids.value(folder)}});
        return waitForMessage(phone, [&](const PhoneMessage& message) {
            return message.type == "chat_sync" &&
                   message.payload.value("sessionID").toString() == ids.value(folder) &&
                   !message.payload.value("messages").toArray().isEmpty();
        });
    };
    const auto codexChat = chatOf(codexFolder);
    ASSERT_TRUE(codexChat);
    EXPECT_EQ(codexChat->payload.value("transcriptID").toString(), "rollout-road");
    EXPECT_EQ(blocks(*codexChat),
              (QList<ChatBlock>{{"text", "where is the zebra crossing", {}, {}, {}},
                                {"tool", {}, "Shell", "ls -la", "zebra.txt"},
                                {"text", "Codex found it", {}, {}, {}}}));

    const auto openCodeChat = chatOf(openCodeFolder);
    ASSERT_TRUE(openCodeChat);
    EXPECT_EQ(blocks(*openCodeChat),
              (QList<ChatBlock>{{"text", "a zebra in the database", {}, {}, {}},
                                {"tool", {}, "Bash", "make", "failed"},
                                {"text", "OpenCode answered", {}, {}, {}}}));

    phone.send("search_request", {{"query", " Zebra "}});
    const auto found = phone.waitFor("search_results", std::chrono::seconds(20));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->payload.value("query").toString(), " Zebra ");
    QMap<QString, QString> snippets; // agent kind -> snippet
    for (const auto& match : found->payload.value("matches").toArray())
        snippets.insert(match.toObject().value("agentKind").toString(),
                        match.toObject().value("snippet").toString());
    EXPECT_EQ(snippets, (QMap<QString, QString>{{"codex", "where is the zebra crossing"},
                                                {"openCode", "a zebra in the database"}}));

    phone.send("slash_commands_req", {{"sessionID", ids.value(codexFolder)}});
    const auto commands = phone.waitFor("slash_commands_list", std::chrono::seconds(20));
    ASSERT_TRUE(commands);
    QMap<QString, QPair<QString, bool>> listed;
    for (const auto& entry : commands->payload.value("commands").toArray())
        listed.insert(entry.toObject().value("command").toString(),
                      {entry.toObject().value("description").toString(),
                       entry.toObject().value("isCustom").toBool()});
    EXPECT_EQ(listed.value("/deploy"), qMakePair(QStringLiteral("Deploy to staging"), true));
    EXPECT_EQ(listed.value("/approvals"),
              qMakePair(QStringLiteral("Change approval policy"), false));
    EXPECT_EQ(listed.size(), 15);
}

} // namespace
