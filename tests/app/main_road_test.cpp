// The main road, end to end: the built vantle-agent as its own process on a
// port of its own, a fake `claude` under the real ptw in a pseudo-terminal,
// and a phone that pairs, finds the session, reads its output, types into it,
// answers its prompt and kills it.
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

// Shows a numbered prompt, then records every byte it is sent, raw.
const char* const kFakeClaude = R"(#!/usr/bin/python3
import os, sys, tty
tty.setraw(0)
os.write(1, b"fake agent ready\r\n")
os.write(1, "Do you want to proceed?\r\n\u276f 1. Yes\r\n  2. No\r\nEsc to cancel\r\n".encode())
with open(sys.argv[1], "ab", buffering=0) as log:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        log.write(data)
)";

class MainRoadTest : public AgentProcessTest {};

TEST_F(MainRoadTest, PhoneFindsReadsTypesAnswersAndKillsAWrappedAgent) {
    const quint16 port = startAgent();
    ASSERT_NE(port, 0);

    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString folder = QDir(work.path()).canonicalPath();
    const QString fake = writeFakeClaude(folder, kFakeClaude);
    ASSERT_FALSE(fake.isEmpty());
    const QString log = folder + "/received.log";
    PtyHarness terminal;
    ASSERT_TRUE(runUnderPtw(terminal, fake, folder, "Esc to cancel", {log.toStdString()}))
        << terminal.error();

    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));

    // Find the session in a list.
    QJsonObject session;
    const auto listed = waitForMessage(phone, [&](const PhoneMessage& message) {
        const auto entry = listedIn(message, folder);
        if (entry)
            session = *entry;
        return entry.has_value();
    });
    ASSERT_TRUE(listed) << "the wrapped agent was never listed";
    EXPECT_EQ(session.value("kind").toString(), "claudeCode");
    EXPECT_TRUE(session.value("controllable").toBool());
    const QString stableKey = session.value("stableKey").toString();
    EXPECT_FALSE(stableKey.isEmpty());
    const QString sessionID = session.value("id").toString();

    // Its history holds the agent's output.
    phone.send("history_request", {{"sessionID", sessionID}, {"maxLines", 500}});
    QByteArray history;
    ASSERT_TRUE(waitForMessage(phone, [&](const PhoneMessage& message) {
        if (message.type != "output_chunk")
            return false;
        history += QByteArray::fromBase64(message.payload.value("data").toString().toLatin1());
        return history.contains("fake agent ready");
    }));

    auto logged = [&] {
        QFile file(log);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };

    // A prompt arrives followed by a carriage return.
    phone.send("send_prompt", {{"sessionID", sessionID}, {"text", "hello agent"}});
    ASSERT_TRUE(waitUntil([&] { return logged().contains("hello agent\r"); }))
        << logged().toStdString();

    // Option 2 of the shown prompt: one Down from the highlighted option, then Enter.
    const qsizetype before = logged().size();
    phone.send("prompt_answer",
               {{"sessionID", sessionID}, {"action", "2"}, {"stableKey", stableKey}});
    ASSERT_TRUE(waitUntil([&] { return logged().mid(before).contains("\x1b[B\r"); }))
        << logged().mid(before).toStdString();
    ASSERT_TRUE(waitForMessage(phone, [](const PhoneMessage& message) {
        return message.type == "agent_state" && message.payload.value("state") == "running";
    }));

    // Killed: it leaves the list.
    phone.send("kill_session", {{"sessionID", sessionID}});
    ASSERT_TRUE(waitForMessage(phone, [&](const PhoneMessage& message) {
        if (message.type != "session_list")
            return false;
        for (const auto& entry : message.payload.value("sessions").toArray())
            if (entry.toObject().value("id").toString() == sessionID)
                return false;
        return true;
    }));
    // ptw ends with the agent it ran.
    EXPECT_TRUE(terminal.waitExit(20s).has_value());
}

} // namespace
