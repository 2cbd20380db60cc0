#pragma once

#include "support/test_phone.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>

namespace vantle {

// The pairing code the agent started with its home at `home` writes, empty
// when none came; `wait` runs about 100 ms of the caller's own work between tries.
inline QString readPairingCode(const QString& home, const std::function<void()>& wait) {
    QString code;
    for (int i = 0; i < 200 && code.isEmpty(); ++i) {
        wait();
        QFile file(home + "/.local/share/app.vantle.agent/pairing.json");
        if (file.open(QIODevice::ReadOnly))
            code = QJsonDocument::fromJson(file.readAll()).object().value("code").toString();
    }
    return code;
}

// Pairs `phone` with the agent started with its home at `home` and listening
// on `port`: waits for the pairing code the agent writes, then connects and
// pairs. `wait` runs about 100 ms of the caller's own work between tries.
inline bool pairWithAgent(test::TestPhone& phone, const QString& home, quint16 port,
                          const std::function<void()>& wait) {
    using namespace std::chrono_literals;
    const QString code = readPairingCode(home, wait);
    if (code.isEmpty())
        return false;
    bool connected = false;
    for (int i = 0; i < 100 && !connected; ++i) {
        connected = phone.connectTo(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)), 1s);
        if (!connected)
            wait();
    }
    return connected && phone.pair(code);
}

// The id of the agent session the phone is told of in `folder` (its own
// entry, which reads its pane or its wrapper), empty when none came within a
// minute; `wait` runs a moment of the caller's own work between reads. The
// phone then asks for its output, which makes it live, and the history's
// answer is read away.
// `Phone` is a TestPhone or anything with its next() and send().
template <class Phone>
QString askForAgentOutput(Phone& phone, const QString& folder,
                          const std::function<void(std::chrono::milliseconds)>& wait) {
    using namespace std::chrono_literals;
    QString sessionID;
    QElapsedTimer listing;
    listing.start();
    while (sessionID.isEmpty() && listing.elapsed() < 60000) {
        wait(1ms);
        while (auto message = phone.next(1ms)) {
            if (message->type != "session_list" && message->type != "session_update")
                continue;
            for (const auto& entry : message->payload.value("sessions").toArray()) {
                const QJsonObject session = entry.toObject();
                if (session.value("workingDirectory").toString() == folder &&
                    session.value("stableKey").toString().startsWith("agent:"))
                    sessionID = session.value("id").toString();
            }
        }
    }
    if (sessionID.isEmpty())
        return sessionID;
    phone.send("history_request", {{"sessionID", sessionID}, {"maxLines", 1}});
    wait(2s);
    while (phone.next(0ms)) {
    }
    return sessionID;
}

} // namespace vantle
