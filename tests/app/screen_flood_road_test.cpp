// Output that costs the terminal screen the most per byte, on the largest
// screen, against the built agent: a program under the real ptw fills the
// screen with the alignment pattern and scrolls it inside left and right
// margins, while a second session echoes what the phone types. The agent
// keeps answering the phone and stops on SIGTERM.
#include "agent_process_test.h"
#include "support/main_thread_watch.h"
#include "support/pty_harness.h"
#include "support/wait_limit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QUuid>

#include <iostream>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

using Milliseconds = std::chrono::milliseconds;

// A main thread held by the screen answers nothing for minutes; whether it
// was held is judged by the watch, apart from a slow machine. The waits
// themselves are only how long a test gives up after.
constexpr Milliseconds kAnswerLimit = kWaitLimit;
// The sanitizers' build stops several times slower.
#ifdef VANTLE_SANITIZED
constexpr int kStopLimitMs = 20000;
#else
constexpr int kStopLimitMs = 5000;
#endif

// Waits for a key, then writes 64 KiB of the alignment pattern and 64 KiB
// of line feeds inside margins, in writes of 4 KiB, and says so.
const char* const kFlooder = R"(#!/usr/bin/python3
import os, tty
tty.setraw(0)
os.write(1, b"flooder ready\r\n")
os.read(0, 1)
def write(data):
    for at in range(0, len(data), 4096):
        os.write(1, data[at:at + 4096])
write(b"\x1b#8" * 21846)
write(b"\x1b#8\x1b[?69h\x1b[2;1279s\x1b[400;2H" + b"\n" * 65536)
write(b"\x1b[?69l\x1b[r\x1b[H\x1b[2Jflood written\r\n")
while os.read(0, 4096):
    pass
)";

// Echoes every line it is typed.
const char* const kEcho = R"(#!/usr/bin/python3
import os, tty
tty.setraw(0)
os.write(1, b"echo ready\r\n")
while True:
    data = os.read(0, 4096)
    if not data:
        break
    os.write(1, b"echoed " + data.replace(b"\r", b"\r\n"))
)";

class ScreenFloodRoadTest : public AgentProcessTest {
protected:
    // Reads the phone's messages until `done` accepts one or `limit` passes;
    // both terminals are read meanwhile, so that ptw never waits on them.
    bool watch(const std::function<bool(const PhoneMessage&)>& done, Milliseconds limit) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit.count()) {
            flooded.drain(1 << 20);
            echoing.drain(1 << 20);
            if (agent.state() != QProcess::Running) {
                ADD_FAILURE() << "the agent ended";
                return false;
            }
            if (auto message = phone.next(50ms)) {
                if (message->type == "output_chunk") {
                    const QUuid from(message->payload.value("sessionID").toString());
                    (from == QUuid(floodID) ? floodOutput : echoOutput) += QByteArray::fromBase64(
                        message->payload.value("data").toString().toLatin1());
                }
                if (done(*message))
                    return true;
            }
        }
        return false;
    }

    // The id of the session running in `folder`, once listed.
    QString listed(const QString& folder) {
        QString id;
        watch(
            [&](const PhoneMessage& message) {
                if (const auto entry = listedIn(message, folder))
                    id = entry->value("id").toString();
                return !id.isEmpty();
            },
            60s);
        return id;
    }

    std::optional<Milliseconds> sessionListTime() {
        QElapsedTimer timer;
        timer.start();
        phone.send("session_list_req", {});
        if (!watch([](const PhoneMessage& message) { return message.type == "session_list"; },
                   kAnswerLimit))
            return std::nullopt;
        return Milliseconds(timer.elapsed());
    }

    std::optional<Milliseconds> echoTime(int round) {
        const QByteArray text = "ping-" + QByteArray::number(round) + ".";
        QElapsedTimer timer;
        timer.start();
        phone.send("send_prompt", {{"sessionID", echoID}, {"text", QString::fromLatin1(text)}});
        if (!watch([&](const PhoneMessage&) { return echoOutput.contains(text); },
                   kAnswerLimit))
            return std::nullopt;
        return Milliseconds(timer.elapsed());
    }

    TestPhone phone;
    PtyHarness flooded;
    PtyHarness echoing;
    QString floodID;
    QString echoID;
    QByteArray floodOutput;
    QByteArray echoOutput;
};

TEST_F(ScreenFloodRoadTest, AgentAnswersThroughCostlyOutputOnTheLargestScreenAndStops) {
    const quint16 port = startListeningAgent();
    ASSERT_NE(port, 0);
    std::optional<MainThreadWatch> mainThread;
    mainThread.emplace(port, agent.processId());
    QTemporaryDir floodWork;
    QTemporaryDir echoWork;
    ASSERT_TRUE(floodWork.isValid() && echoWork.isValid());
    const QString floodFolder = QDir(floodWork.path()).canonicalPath();
    const QString echoFolder = QDir(echoWork.path()).canonicalPath();

    PtySpawnOptions echo;
    echo.program = PTW_PATH;
    echo.args = {writeFakeClaude(echoFolder, kEcho).toStdString()};
    echo.cwd = echoFolder.toStdString();
    ASSERT_TRUE(echoing.spawn(echo) && echoing.waitForText("echo ready")) << echoing.error();
    PtySpawnOptions flood;
    flood.program = PTW_PATH;
    flood.args = {writeFakeClaude(floodFolder, kFlooder).toStdString()};
    flood.cwd = floodFolder.toStdString();
    flood.rows = 400;
    flood.cols = 1280;
    ASSERT_TRUE(flooded.spawn(flood) && flooded.waitForText("flooder ready")) << flooded.error();

    ASSERT_TRUE(pairWithAgent(phone, port));
    floodID = listed(floodFolder);
    echoID = listed(echoFolder);
    ASSERT_FALSE(floodID.isEmpty()) << "the flooding session was never listed";
    ASSERT_FALSE(echoID.isEmpty()) << "the echoing session was never listed";
    // From here on their output reaches the phone live.
    phone.send("history_request", {{"sessionID", floodID}, {"maxLines", 50}});
    phone.send("history_request", {{"sessionID", echoID}, {"maxLines", 50}});
    ASSERT_TRUE(echoTime(0).has_value()) << "the echo never answered before the flood";

    ASSERT_TRUE(flooded.write("g"));
    std::vector<Milliseconds> lists, echoes;
    // Until the agent has passed the whole flood on, and a few rounds after.
    int after = 0;
    for (int round = 1; after < 3; ++round) {
        const auto list = sessionListTime();
        ASSERT_TRUE(list) << "no session list within " << kAnswerLimit.count() << " ms, round "
                          << round;
        const auto echoed = echoTime(round);
        ASSERT_TRUE(echoed) << "no echo within " << kAnswerLimit.count() << " ms, round " << round;
        lists.push_back(*list);
        echoes.push_back(*echoed);
        if (floodOutput.contains("flood written"))
            ++after;
    }
    const auto slowest = [](const std::vector<Milliseconds>& times) {
        return std::max_element(times.begin(), times.end())->count();
    };
    std::cout << "[          ] " << lists.size() << " rounds; slowest session list "
              << slowest(lists) << " ms, slowest echo " << slowest(echoes) << " ms; "
              << mainThread->told() << "\n";
    EXPECT_TRUE(mainThread->neverHeld());
    mainThread.reset(); // a stopping agent answers nothing more

    QElapsedTimer stopping;
    stopping.start();
    agent.terminate();
    ASSERT_TRUE(agent.waitForFinished(kStopLimitMs))
        << "the agent did not stop within " << kStopLimitMs << " ms of SIGTERM";
    std::cout << "[          ] stopped " << stopping.elapsed() << " ms after SIGTERM\n";
    EXPECT_EQ(agent.exitStatus(), QProcess::NormalExit);
}

} // namespace
