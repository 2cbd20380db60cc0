#include "discovery/json_files.h"

#include "discovery/discovery_log.h"

#include <QDir>
#include <QFile>

namespace vantle {

std::optional<QList<std::pair<QString, QByteArray>>> readJsonFiles(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    const QStringList names = dir.entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QList<std::pair<QString, QByteArray>> files;
    for (const QString& name : names) {
        if (!name.endsWith(QLatin1String(".json")) || name.size() <= 5)
            continue;
        QFile file(folder + QLatin1Char('/') + name);
        if (file.open(QIODevice::ReadOnly))
            files.append({name, file.readAll()});
        else
            qCDebug(lcDiscovery) << "unreadable file skipped:" << file.fileName();
    }
    return files;
}

} // namespace vantle
