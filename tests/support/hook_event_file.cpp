#include "support/hook_event_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUuid>

#include <cstdio>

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
    // Written aside and renamed into place, as the script does: the watcher
    // reads a file the moment it appears, and drops one it cannot parse.
    const QString final = folder + "/" + id + ".json";
    QFile file(final + ".tmp");
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QJsonDocument(event).toJson(QJsonDocument::Compact)) < 0)
        return {};
    file.close();
    // rename(2) replaces a file of the same id, as the script's os.rename does.
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(final).constData()) != 0) {
        QFile::remove(file.fileName());
        return {};
    }
    return id;
}

} // namespace vantle::test
