// Two prompt latencies through the built agent (headless, its own port and
// temporary home), one fake `claude` under the real ptw showing Claude Code's
// permission menu, and one paired phone on loopback:
//   - a "permission" hook event file renamed into ~/.vantle/events, until the
//     phone reads the hook's "agent_state" for it;
//   - a keystroke sent by the phone as "send_input", until its echo by the
//     agent comes back to the phone in an "output_chunk".
// Prints p50, p99 and the worst of each.
//
//   bench_app_latency [hook events] [keystrokes] [agent program]
//
// Defaults: 50 hook events, 300 keystrokes, the vantle-agent of this build
// (another build's, to compare). Exits non-zero when the setup
// fails or an answer does not come within 10 s.

#include "support/agent_bench_home.h"
#include "support/pty_harness.h"
#include "support/test_phone.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace vantle;
using namespace vantle::test;
using namespace std::chrono_literals;

namespace {

// Claude Code's permission menu, then every byte it is sent echoed back.
const char* const kMenuAndEcho = R"(#!/usr/bin/python3
import os, tty
tty.setraw(0)
os.write(1, "Bash command\r\n  ls -la\r\nDo you want to proceed?\r\n\u276f 1. Yes\r\n  2. No\r\nEsc to cancel\r\n".encode())
while True:
    data = os.read(0, 4096)
    if not data:
        break
    os.write(1, data)
)";

int failWith(const char* what) {
    std::fprintf(stderr, "bench_app_latency: %s\n", what);
    return 1;
}

// Polls the phone, keeping the terminal drained, until `wanted` accepts a
// message or `limit` passes. Heartbeats go out as a real phone sends them, or
// the server drops the connection as silent.
bool awaitMessage(TestPhone& phone, PtyHarness& terminal,
                  const std::function<bool(const PhoneMessage&)>& wanted,
                  std::chrono::milliseconds limit) {
    static QElapsedTimer sinceHeartbeat;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < limit.count()) {
        if (!sinceHeartbeat.isValid() || sinceHeartbeat.elapsed() > 10000) {
            phone.send("heartbeat", {});
            sinceHeartbeat.start();
        }
        while (auto message = phone.next(1ms))
            if (wanted(*message))
                return true;
        terminal.drain();
    }
    return false;
}

void pumpFor(PtyHarness& terminal, std::chrono::milliseconds time) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < time.count()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        terminal.drain();
    }
}

// Renames a complete event file into the folder, as the hook script does.
bool dropEvent(const QString& folder, const QJsonObject& event) {
    const QString final = folder + "/" + event.value("event_id").toString() + ".json";
    QFile file(final + ".tmp");
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(event).toJson(QJsonDocument::Compact));
    file.close();
    return QFile::rename(final + ".tmp", final);
}

void report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * ms.size()))]; };
    std::printf("%s: %zu samples, p50 %.2f ms, p99 %.2f ms, worst %.2f ms\n", what, ms.size(),
                at(0.5), at(0.99), ms.back());
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int hookEvents = argc > 1 ? std::atoi(argv[1]) : 50;
    const int keystrokes = argc > 2 ? std::atoi(argv[2]) : 300;
    if (hookEvents < 1 || keystrokes < 1)
        return failWith("counts must be positive");

    BenchAgent started;
    const QString whyNot =
        started.start(argc > 3 ? QString::fromLocal8Bit(argv[3]) : VANTLE_AGENT_PATH);
    if (!whyNot.isEmpty())
        return failWith(qPrintable(whyNot));
    const QTemporaryDir& home = started.home;
    const quint16 port = started.port;
    QProcess& agent = started.process;

    const QString folder = QDir(home.path()).canonicalPath() + "/work";
    QDir().mkpath(folder);
    const QString fake = writeFakeClaude(folder, kMenuAndEcho);
    if (fake.isEmpty())
        return failWith("cannot write the fake agent");
    PtyHarness terminal;
    PtySpawnOptions spawn;
    spawn.program = PTW_PATH;
    spawn.args = {fake.toStdString()};
    spawn.cwd = folder.toStdString();
    if (!terminal.spawn(spawn) || !terminal.waitForText("Esc to cancel"))
        return failWith("ptw did not start the fake agent");

    QString code;
    for (int i = 0; i < 200 && code.isEmpty(); ++i) {
        QFile file(home.path() + "/.local/share/app.vantle.agent/pairing.json");
        if (file.open(QIODevice::ReadOnly))
            code = QJsonDocument::fromJson(file.readAll()).object().value("code").toString();
        else
            pumpFor(terminal, 50ms);
    }
    if (code.isEmpty())
        return failWith("no pairing code");
    TestPhone phone;
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i)
        connected = phone.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), 1s);
    if (!connected || !phone.pair(code))
        return failWith("the phone could not pair");

    // The agent listed, then its output asked for (which makes it live).
    QString sessionID;
    awaitMessage(
        phone, terminal,
        [&](const PhoneMessage& message) {
            if (message.type != "session_list" && message.type != "session_update")
                return false;
            for (const auto& entry : message.payload.value("sessions").toArray())
                if (entry.toObject().value("workingDirectory").toString() == folder)
                    sessionID = entry.toObject().value("id").toString();
            return !sessionID.isEmpty();
        },
        30s);
    if (sessionID.isEmpty())
        return failWith("the agent was not listed");
    phone.send("history_request", {{"sessionID", sessionID}, {"maxLines", 50}});
    pumpFor(terminal, 2s);

    const QString events = home.path() + "/.vantle/events";
    QDir().mkpath(events);
    const auto hookEvent = [&](const QString& type) {
        return QJsonObject{{"event_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                           {"claude_session_id", "5d0c7e9a-1b2c-4d3e-8f4a-5b6c7d8e9f0a"},
                           {"cwd", folder},
                           {"tty", ""},
                           {"event_type", type},
                           {"question", "Allow Bash: ls -la?"},
                           {"options", QJsonArray()},
                           {"tool_name", "Bash"},
                           {"ts", QDateTime::currentMSecsSinceEpoch() / 1000.0}};
    };
    // Only the hook pass's states name the agent's conversation.
    const auto hookState = [&](const char* state) {
        return [&, state](const PhoneMessage& message) {
            return message.type == "agent_state" &&
                   message.payload.value("sessionID").toString() == sessionID &&
                   message.payload.contains("claudeSessionID") &&
                   message.payload.value("state").toString() == QLatin1String(state);
        };
    };

    std::vector<double> hookMs;
    for (int i = 0; i < hookEvents; ++i) {
        // Back to running first, so each prompt is a new one.
        if (!dropEvent(events, hookEvent("running")) ||
            !awaitMessage(phone, terminal, hookState("running"), 10s))
            return failWith("no running state for a hook event");
        pumpFor(terminal, 100ms);
        while (phone.next(0ms)) {
        }
        QElapsedTimer timer;
        timer.start();
        if (!dropEvent(events, hookEvent("permission")) ||
            !awaitMessage(phone, terminal, hookState("waitingForInput"), 10s)) {
            std::fprintf(stderr, "after %d prompts: ", i);
            return failWith("no prompt state for a permission event");
        }
        hookMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    std::vector<double> keyMs;
    for (int i = 0; i < keystrokes; ++i) {
        const char key = char('a' + i % 26);
        QElapsedTimer timer;
        timer.start();
        phone.send("send_input",
                   {{"sessionID", sessionID}, {"data", QString(QByteArray(1, key).toBase64())}});
        const bool echoed = awaitMessage(
            phone, terminal,
            [&](const PhoneMessage& message) {
                return message.type == "output_chunk" &&
                       message.payload.value("sessionID").toString() == sessionID &&
                       QByteArray::fromBase64(message.payload.value("data").toString().toLatin1())
                           .contains(key);
            },
            10s);
        if (!echoed)
            return failWith("a keystroke was not echoed");
        keyMs.push_back(timer.nsecsElapsed() / 1e6);
    }

    report("permission event file -> agent_state at the phone", hookMs);
    report("keystroke at the phone -> echo at the phone", keyMs);
    agent.terminate();
    agent.waitForFinished(10000);
    return 0;
}
