// What a phone types reaches the terminal once and in order, end to end: the
// built vantle-agent as its own process, a program that records every byte it
// reads, raw, once under the real ptw and once in a real tmux pane, and a
// phone that sends texts, keys and prompts at once, never waiting between them.
#include "appinfo/app_paths.h"

#include "agent_process_test.h"
#include "support/coro_test.h"
#include "support/pty_harness.h"
#include "support/temp_home.h"
#include "support/test_phone.h"
#include "support/tmux_server.h"
#include "under_ptw.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Says it is ready, then appends every byte it reads to the file it is given.
const char* const kRecorder = R"(#!/usr/bin/python3
import os, sys, tty
tty.setraw(0)
os.write(1, b"recorder ready\r\n")
with open(sys.argv[1], "ab", buffering=0) as log:
    while True:
        data = os.read(0, 4096)
        if not data:
            break
        log.write(data)
)";

// One thing the phone sends: a "send_input" of raw bytes, or a "send_prompt".
struct Sent {
    QByteArray input;
    QString prompt;
};
Sent input(const QByteArray& bytes) {
    return {bytes, {}};
}
Sent prompt(const QString& text) {
    return {{}, text};
}

const QByteArray kUp = "\x1b[A", kDown = "\x1b[B", kEscape = "\x1b", kTab = "\t", kCtrlC = "\x03",
                 kEnter = "\r";

class TypingOrderRoadTest : public AgentProcessTest {
protected:
    // Where a session's program writes what it read, and what it read by now.
    struct Recorded {
        QString sessionID;
        QString log;
        // Bytes a prompt gets around its text on this host.
        QByteArray promptLead;
        QByteArray read() const {
            QFile file(log);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }
    };

    void send(TestPhone& phone, const Recorded& to, const Sent& sent) {
        if (sent.prompt.isNull())
            phone.send("send_input", {{"sessionID", to.sessionID},
                                      {"data", QString::fromLatin1(sent.input.toBase64())}});
        else
            phone.send("send_prompt", {{"sessionID", to.sessionID}, {"text", sent.prompt}});
    }

    QByteArray bytesOf(const Recorded& to, const Sent& sent) const {
        return sent.prompt.isNull() ? sent.input : to.promptLead + sent.prompt.toUtf8() + kEnter;
    }

    // The id of the listed session whose entry `matches`.
    QString listedSession(TestPhone& phone,
                          const std::function<bool(const QJsonObject&)>& matches) {
        QString id;
        waitForMessage(
            phone,
            [&](const PhoneMessage& message) {
                if (message.type != "session_list")
                    return false;
                for (const auto& entry : message.payload.value("sessions").toArray())
                    if (matches(entry.toObject()))
                        id = entry.toObject().value("id").toString();
                return !id.isEmpty();
            },
            60s);
        return id;
    }
};

TEST_F(TypingOrderRoadTest, EveryByteArrivesInTheOrderSentUnderPtwAndInTmux) {
    ASSERT_TRUE(QDir().mkpath(home.file("wrapped")) && QDir().mkpath(home.file("pane")) &&
                QDir().mkpath(home.file("bin")));
    const QString fake = writeFakeClaude(home.file("bin"), kRecorder);
    ASSERT_FALSE(fake.isEmpty());

    const QString wrappedFolder = QDir(home.file("wrapped")).canonicalPath();
    Recorded wrapped{{}, home.file("wrapped.log"), "\x15"};
    PtyHarness terminal;
    ASSERT_TRUE(
        runUnderPtw(terminal, fake, wrappedFolder, "recorder ready", {wrapped.log.toStdString()}))
        << terminal.error();

    const QString paneFolder = QDir(home.file("pane")).canonicalPath();
    Recorded pane{{}, home.file("pane.log"), {}};
    TmuxServer tmux("typing", "cd '" + paneFolder + "' && exec '" + fake + "' '" + pane.log + "'");
    const QString paneID = tmux.format("typing", "#{pane_id}");
    ASSERT_TRUE(waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", paneID}).contains("recorder ready");
    }));
    const int panePid = tmux.format(paneID, "#{pane_pid}").toInt();

    const quint16 port = startListeningAgent();
    ASSERT_NE(port, 0);
    TestPhone phone;
    ASSERT_TRUE(pairWithAgent(phone, port));
    wrapped.sessionID = listedSession(phone, [&](const QJsonObject& entry) {
        return entry.value("workingDirectory").toString() == wrappedFolder;
    });
    ASSERT_FALSE(wrapped.sessionID.isEmpty()) << "the wrapped program was never listed";
    pane.sessionID = listedSession(
        phone, [&](const QJsonObject& entry) { return entry.value("pid").toInt() == panePid; });
    ASSERT_FALSE(pane.sessionID.isEmpty()) << "the program in tmux was never listed";

    std::vector<Sent> burst;
    const QByteArray keys[] = {kUp, kDown, kEscape, kTab, kCtrlC, kEnter};
    for (int i = 0; i < 10; ++i) {
        burst.push_back(i == 4 ? prompt("prompt in the burst")
                               : input("text" + QByteArray::number(i)));
        burst.push_back(input(keys[i % 6]));
    }
    struct Case {
        const char* name;
        std::vector<Sent> sent;
    };
    const Case cases[] = {
        {"text then Enter", {input("hello"), input(kEnter)}},
        {"text then Ctrl-C", {input("stop that"), input(kCtrlC)}},
        {"key then text", {input(kUp), input("after up")}},
        {"a prompt then a key", {prompt("do it"), input(kDown)}},
        {"20 texts and keys at once", burst},
    };
    // A few rounds: a race lost now and then shows too.
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
            QByteArray expectedWrapped = wrapped.read(), expectedPane = pane.read();
            // Both sessions at once: neither waits for the other.
            for (const Sent& sent : c.sent) {
                send(phone, wrapped, sent);
                send(phone, pane, sent);
                expectedWrapped += bytesOf(wrapped, sent);
                expectedPane += bytesOf(pane, sent);
            }
            for (const auto& [recorded, expected] :
                 {std::pair{&wrapped, expectedWrapped}, std::pair{&pane, expectedPane}}) {
                const bool complete =
                    waitUntil([&] { return recorded->read().size() >= expected.size(); });
                EXPECT_TRUE(complete) << "bytes lost in " << recorded->log.toStdString();
                EXPECT_EQ(recorded->read().toStdString(), expected.toStdString())
                    << recorded->log.toStdString();
            }
        }
    }
}

} // namespace
