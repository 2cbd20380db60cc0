// The chat, end to end: the built vantle-agent as its own process, a fake
// `claude` under the real ptw that writes its transcript into the temporary
// HOME's ~/.claude/projects, and a phone that opens the chat and watches it
// grow as the agent answers what the phone types.
#include "appinfo/app_paths.h"

#include "agent_process_test.h"
#include "support/coro_test.h"
#include "support/pty_harness.h"
#include "support/temp_home.h"
#include "support/test_phone.h"
#include "under_ptw.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Starts a transcript, then answers every line it is sent with a transcript line.
const char* const kFakeClaude = R"(#!/usr/bin/python3
import json, os, tty
tty.setraw(0)
cwd = os.getcwd()
folder = os.path.join(os.environ["HOME"], ".claude", "projects", cwd.replace("/", "-").replace(".", "-"))
os.makedirs(folder, exist_ok=True)
path = os.path.join(folder, "6d0c4c1e-0000-4000-8000-000000000001.jsonl")
def append(record):
    with open(path, "a") as f:
        f.write(json.dumps(record) + "\n")
append({"type": "user", "uuid": "u0", "cwd": cwd, "timestamp": "2026-03-01T10:00:00Z",
        "message": {"role": "user", "content": "first question"}})
os.write(1, b"fake agent ready\r\n")
typed, n = b"", 0
while True:
    data = os.read(0, 4096)
    if not data:
        break
    typed += data
    while b"\r" in typed:
        line, typed = typed.split(b"\r", 1)
        n += 1
        text = "".join(c for c in line.decode() if c >= " ")  # the line-clearing keys go
        append({"type": "assistant", "uuid": "a%d" % n,
                "message": {"role": "assistant",
                            "content": [{"type": "text", "text": "you said " + text}]}})
)";

class ChatRoadTest : public AgentProcessTest {};

TEST_F(ChatRoadTest, PhoneReceivesTheChatAndItsUpdates) {
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString folder = QDir(work.path()).canonicalPath();
    const QString fake = writeFakeClaude(folder, kFakeClaude);
    ASSERT_FALSE(fake.isEmpty());
    PtyHarness terminal;
    ASSERT_TRUE(runUnderPtw(terminal, fake, folder, "fake agent ready")) << terminal.error();

    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));

    QString sessionID;
    ASSERT_TRUE(waitForMessage(phone, [&](const PhoneMessage& message) {
        const auto entry = listedIn(message, folder);
        if (entry)
            sessionID = entry->value("id").toString();
        return entry.has_value();
    })) << "the wrapped agent was never listed";

    phone.send("chat_request", {{"sessionID", sessionID}});
    const auto first = waitForMessage(phone, [&](const PhoneMessage& message) {
        return message.type == "chat_sync" &&
               message.payload.value("sessionID").toString() == sessionID;
    });
    ASSERT_TRUE(first);
    EXPECT_EQ(chatBlockTexts(*first), QStringList{"first question"});
    EXPECT_EQ(first->payload.value("transcriptID").toString(),
              "6d0c4c1e-0000-4000-8000-000000000001");

    // The agent answers; the chat that grows reaches the phone.
    phone.send("send_prompt", {{"sessionID", sessionID}, {"text", "hello agent"}});
    const auto grown = waitForMessage(phone, [&](const PhoneMessage& message) {
        return message.type == "chat_sync" &&
               chatBlockTexts(message).contains("you said hello agent");
    });
    QFile transcript(home.file(".claude/projects/" +
                               QString(folder).replace('/', '-').replace('.', '-') +
                               "/6d0c4c1e-0000-4000-8000-000000000001.jsonl"));
    transcript.open(QIODevice::ReadOnly);
    ASSERT_TRUE(grown) << transcript.readAll().toStdString();
    EXPECT_EQ(chatBlockTexts(*grown), (QStringList{"first question", "you said hello agent"}));
}

} // namespace
