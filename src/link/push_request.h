#pragma once

#include <QByteArray>
#include <QString>
#include <QUuid>

#include <optional>

namespace vantle {

// What a "relay.push" frame is built from: the core's push settings and the
// session's texts.
struct PushRequestInput {
    qint64 connectedDevices = 0; // logged
    qint64 receivingPhones = 0;  // gates: a push goes out only while it is 0
    std::optional<QString> pushToken;
    QString pushEnv;
    QString pushTopic;
    QUuid sessionID;
    QString stableKey;
    QString displayTitle;
    QString agentDisplayName;
};

// The states that produce a push, with their title suffix and sound.
struct PushStyle {
    QString titleSuffix;
    bool sound = false;
};
std::optional<PushStyle> pushStyleForState(const QString& state);

// The line written for every push that is considered.
QString pushLogLine(const PushRequestInput& input, const QString& state);

// Whether a push goes out at all: no phone that can receive, a token, a state that pushes.
bool shouldSendPush(const PushRequestInput& input, const QString& state);

// The compact JSON text of the "relay.push" frame. `encPrompt` is the base64
// sealed prompt, only ever given for "waitingForInput".
QByteArray buildPushFrame(const PushRequestInput& input, const QString& state,
                          const std::optional<QString>& encPrompt);

} // namespace vantle
