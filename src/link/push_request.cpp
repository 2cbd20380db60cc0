#include "link/push_request.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vantle {

std::optional<PushStyle> pushStyleForState(const QString& state) {
    if (state == QLatin1String("waitingForInput"))
        return PushStyle{" needs your input", true};
    if (state == QLatin1String("idleNudge"))
        return PushStyle{" is ready for your next message", false};
    if (state == QLatin1String("failed"))
        return PushStyle{" failed", true};
    if (state == QLatin1String("paused"))
        return PushStyle{" paused", false};
    if (state == QLatin1String("completed"))
        return PushStyle{" finished", false};
    if (state == QLatin1String("ended"))
        return PushStyle{" stopped mid-run", true};
    return std::nullopt;
}

QString pushLogLine(const PushRequestInput& input, const QString& state) {
    const bool hasToken = input.pushToken && !input.pushToken->isEmpty();
    return QStringLiteral("[push] state=") + state + QStringLiteral(" key=") + input.stableKey +
           QStringLiteral(" devices=") + QString::number(input.connectedDevices) +
           QStringLiteral(" token=") + QLatin1String(hasToken ? "true" : "false");
}

bool shouldSendPush(const PushRequestInput& input, const QString& state) {
    return input.receivingPhones == 0 && input.pushToken && !input.pushToken->isEmpty() &&
           pushStyleForState(state).has_value();
}

QByteArray buildPushFrame(const PushRequestInput& input, const QString& state,
                          const std::optional<QString>& encPrompt) {
    const PushStyle style = pushStyleForState(state).value_or(PushStyle{});
    QJsonObject frame{
        {"type", "relay.push"},
        {"token", input.pushToken.value_or(QString())},
        {"env", input.pushEnv},
        {"topic", input.pushTopic},
        {"title", input.agentDisplayName + style.titleSuffix},
        {"body",
         input.displayTitle.isEmpty() ? QStringLiteral("Tap to review.") : input.displayTitle},
        {"category", "AGENT_WAITING"},
        {"sound", style.sound},
        {"sessionID", input.sessionID.toString(QUuid::WithoutBraces).toUpper()},
    };
    if (encPrompt && state == QLatin1String("waitingForInput"))
        frame.insert("encPrompt", *encPrompt);
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}

} // namespace vantle
