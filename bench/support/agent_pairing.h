#pragma once

#include "support/test_phone.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace vantle {

// Pairs `phone` with the agent started with its home at `home` and listening
// on `port`: waits for the pairing code the agent writes, then connects and
// pairs. `wait` runs about 100 ms of the caller's own work between tries.
inline bool pairWithAgent(test::TestPhone& phone, const QString& home, quint16 port,
                          const std::function<void()>& wait) {
    using namespace std::chrono_literals;
    QString code;
    for (int i = 0; i < 200 && code.isEmpty(); ++i) {
        wait();
        QFile file(home + "/.local/share/app.vantle.agent/pairing.json");
        if (file.open(QIODevice::ReadOnly))
            code = QJsonDocument::fromJson(file.readAll()).object().value("code").toString();
    }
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

} // namespace vantle
