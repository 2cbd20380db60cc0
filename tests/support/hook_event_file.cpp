#include "support/hook_event_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

namespace vantle::test {

QString writeHookEvent(const QString& folder, const QString& type, const QString& cwd, double ts,
                       const QJsonObject& extra) {
    const QString id = extra.contains("event_id")
                           ? extra.value("event_id").toString()
                           : QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject event{{"event_id", id},
                      {"claude_session_id", ""},
                      {"cwd", cwd},
                      {"tty", ""},
                      {"event_type", type},
                      {"question", QJsonValue()},
                      {"options", QJsonArray()},
                      {"tool_name", ""},
                      {"ts", ts}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        event.insert(it.key(), it.value());
    QFile file(folder + "/" + id + ".json");
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(event).toJson(QJsonDocument::Compact)) < 0)
        return {};
    return id;
}

} // namespace vantle::test
