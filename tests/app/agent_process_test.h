#pragma once

// A test against the built vantle-agent run as its own process in the test's
// temporary HOME, with a phone that reads its messages.

#include "appinfo/app_paths.h"

#include "support/coro_test.h"
#include "support/executable_script.h"
#include "support/free_port.h"
#include "support/temp_home.h"
#include "support/test_phone.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <chrono>
#include <functional>
#include <optional>

namespace vantle::test {

// The entry of a "session_list" for the session working in `folder`; nothing
// when the message is no list or lists none there.
inline std::optional<QJsonObject> listedIn(const PhoneMessage& message, const QString& folder) {
    if (message.type != "session_list")
        return std::nullopt;
    for (const auto& entry : message.payload.value("sessions").toArray())
        if (entry.toObject().value("workingDirectory").toString() == folder)
            return entry.toObject();
    return std::nullopt;
}

class AgentProcessTest : public TempHomeTest {
protected:
    void TearDown() override {
        if (agent.state() != QProcess::NotRunning) {
            agent.terminate();
            if (!agent.waitForFinished(10000))
                agent.kill();
        }
    }

    // Starts the built agent headless on a port of its own (never the 7878 of
    // a running instance); 0 when it could not start.
    quint16 startAgent() {
        const quint16 port = freePort();
        if (port == 0)
            return 0;
        agent.setProcessChannelMode(QProcess::ForwardedChannels);
        agent.start(VANTLE_AGENT_PATH, {"--headless", "--port", QString::number(port)});
        return agent.waitForStarted(10000) ? port : 0;
    }

    // The agent under test: another build (main's, to show the fault) may be named.
    quint16 startNamedAgent() {
        const quint16 port = freePort();
        if (port == 0)
            return 0;
        agent.setProcessChannelMode(QProcess::SeparateChannels);
        agent.setStandardOutputFile(console());
        agent.start(
            qEnvironmentVariable("VANTLE_AGENT_UNDER_TEST", QStringLiteral(VANTLE_AGENT_PATH)),
            {"--headless", "--port", QString::number(port)});
        return agent.waitForStarted(10000) ? port : 0;
    }

    // Where the agent's console lines go: a file, so that nothing waits on a pipe.
    QString console() const { return home.file("console.txt"); }

    // Starts the agent and waits until it says it listens. A port picked free
    // may be taken by another program before the agent binds it: the agent
    // then says so, and another port is tried.
    quint16 startListeningAgent() {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const quint16 port = startNamedAgent();
            if (port == 0)
                return 0;
            QByteArray said;
            const bool answered = waitUntil(
                [&] {
                    QFile file(console());
                    said = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                    return said.contains("listening for phones on port") ||
                           said.contains("cannot listen on port") ||
                           agent.state() == QProcess::NotRunning;
                },
                std::chrono::seconds(60));
            if (answered && said.contains("listening for phones on port"))
                return port;
            agent.terminate();
            agent.waitForFinished(60000);
            if (!said.contains("cannot listen on port")) {
                ADD_FAILURE() << "the agent never said it listens; it said:\n"
                              << said.toStdString();
                return 0;
            }
        }
        ADD_FAILURE() << "every port picked was taken before the agent bound it";
        return 0;
    }

    // The ids of the first session list that names at least `count` sessions.
    QStringList listedSessions(TestPhone& phone, int count) {
        QStringList sessions;
        waitForMessage(
            phone,
            [&](const PhoneMessage& message) {
                if (message.type != "session_list")
                    return false;
                sessions.clear();
                for (const auto& entry : message.payload.value("sessions").toArray())
                    sessions << entry.toObject().value("id").toString();
                return sessions.size() >= count;
            },
            std::chrono::seconds(60));
        return sessions;
    }

    // An executable script named "claude" in `folder`, so discovery sees an agent.
    static QString writeFakeClaude(const QString& folder, const QByteArray& script) {
        return writeFakeAgent(folder, QStringLiteral("claude"), script);
    }
    // An executable script named `name` in `folder`.
    static QString writeFakeAgent(const QString& folder, const QString& name,
                                  const QByteArray& script) {
        return test::writeExecutableScript(folder, name, script);
    }

    // Connects `phone` to the agent on `port` and pairs it with the current code.
    bool pairWithAgent(TestPhone& phone, quint16 port) {
        const auto code = pairingCode();
        if (!code)
            return false;
        const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(port));
        return waitUntil([&] { return phone.connectTo(url, std::chrono::seconds(1)); },
                         std::chrono::seconds(20)) &&
               phone.pair(*code);
    }

    std::optional<QString> pairingCode() {
        std::optional<QString> code;
        waitUntil(
            [&] {
                QFile file(AppPaths::supportDirectory() + "/pairing.json");
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                const QString text =
                    QJsonDocument::fromJson(file.readAll()).object().value("code").toString();
                if (text.isEmpty())
                    return false;
                code = text;
                return true;
            },
            std::chrono::seconds(20));
        return code;
    }

    // Reads messages until `done` accepts one of them.
    std::optional<PhoneMessage>
    waitForMessage(TestPhone& phone, const std::function<bool(const PhoneMessage&)>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < limit.count())
            if (auto message = phone.next(std::chrono::milliseconds(500));
                message && done(*message))
                return message;
        return std::nullopt;
    }

    QProcess agent;
};

} // namespace vantle::test
