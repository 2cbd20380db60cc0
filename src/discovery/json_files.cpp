#include "discovery/json_files.h"

#include "discovery/discovery_log.h"
#include "platform/bounded_file.h"
#include "platform/folder_listing.h"

#include <QDir>

namespace vantle {

namespace {
// Records and manifests are a few hundred bytes; anything far larger is not one.
constexpr qint64 kJsonFileLimit = 256 * 1024;
} // namespace

std::optional<QList<std::pair<QString, QByteArray>>> readJsonFiles(const QString& folder) {
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable())
        return std::nullopt;
    QList<std::pair<QString, QByteArray>> files;
    const QList<FolderEntry> entries = listFolder(folder);
    for (const FolderEntry& entry : entries) {
        const QString& name = entry.name;
        if (!name.endsWith(QLatin1String(".json")) || name.size() <= 5)
            continue;
        // A FIFO or device under such a name would block the read or never end.
        if (!entry.regularFile) {
            qCDebug(lcDiscovery) << "not a regular file, skipped:" << name;
            continue;
        }
        const BoundedRead read = readBoundedFile(folder + QLatin1Char('/') + name, kJsonFileLimit);
        if (read.ok())
            files.append({name, read.bytes});
        else
            qCDebug(lcDiscovery) << "file skipped:" << name << boundedReadStatusName(read.status);
    }
    return files;
}

} // namespace vantle
