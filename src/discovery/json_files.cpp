#include "discovery/json_files.h"

#include "discovery/discovery_log.h"
#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"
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
    // Another user who may write here could name our terminals' sockets.
    if (const auto problem = AppPaths::foreignFolderProblem(folder)) {
        qCDebug(lcDiscovery) << "folder ignored:" << folder << *problem;
        return std::nullopt;
    }
    QList<std::pair<QString, QByteArray>> files;
    const QList<FolderEntry> entries = listFolder(folder);
    for (const FolderEntry& entry : entries) {
        const QString& name = entry.name;
        if (!name.endsWith(QLatin1String(".json")) || name.size() <= 5)
            continue;
        // Neither a link, a FIFO (it would block the read) nor another user's file.
        const FileRead read = readOwnFile(folder + QLatin1Char('/') + name, kJsonFileLimit);
        if (read.ok)
            files.append({name, read.data});
        else
            qCDebug(lcDiscovery) << "file skipped:" << name
                                 << (read.foreign ? "no file of this user's" : "unreadable");
    }
    return files;
}

} // namespace vantle
