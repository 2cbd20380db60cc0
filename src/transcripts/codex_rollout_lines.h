#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace vantle {

// What one line of a Codex rollout holds, as its chat reader takes it apart.
namespace CodexRollouts {

// The payload of a "response_item" line; nullopt for any other line.
std::optional<QJsonObject> responseItemPayload(const QByteArray& line);
QString contentText(const QJsonValue& content);
std::optional<QString> toolTarget(const std::optional<QString>& arguments);

} // namespace CodexRollouts

} // namespace vantle
