#include "discovery/json_files.h"

#include "discovery/discovery_log.h"
#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/folder_listing.h"

#include <QDir>
#include <QHash>

#include <chrono>
#include <mutex>

namespace vantle {

namespace {
// Records and manifests are a few hundred bytes; anything far larger is not one.
constexpr qint64 kJsonFileLimit = 256 * 1024;
// A file changed this recently may change again within one tick of its
// stamp's clock, unseen: it is read again until it has stood this long.
constexpr qint64 kStampSettleNs = 1'000'000'000;

// What the last read of each folder's files gave, by the stamp the listing
// showed before the read: the scans read the same folders several times a
// pass, and at rest nothing in them changes.
class JsonFilesMemo {
public:
    std::optional<QByteArray> find(const QString& folder, const QString& name,
                                   const FileStamp& stamp, qint64 nowNs) {
        if (nowNs - stamp.changedNs < kStampSettleNs)
            return std::nullopt;
        std::lock_guard lock(mutex_);
        const auto files = folders_.constFind(folder);
        if (files == folders_.cend())
            return std::nullopt;
        const auto kept = files->constFind(name);
        if (kept == files->cend() || kept->first != stamp)
            return std::nullopt;
        return kept->second;
    }
    // The folder's files as this read found them; the others are forgotten.
    void keep(const QString& folder, QHash<QString, std::pair<FileStamp, QByteArray>> files) {
        std::lock_guard lock(mutex_);
        folders_.insert(folder, std::move(files));
    }
    void forget(const QString& folder) {
        std::lock_guard lock(mutex_);
        folders_.remove(folder);
    }

private:
    std::mutex mutex_;
    QHash<QString, QHash<QString, std::pair<FileStamp, QByteArray>>> folders_;
};

JsonFilesMemo& jsonFilesMemo() {
    static JsonFilesMemo memo;
    return memo;
}

qint64 wallClockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

std::optional<QList<std::pair<QString, QByteArray>>> readJsonFiles(const QString& folder) {
    JsonFilesMemo& memo = jsonFilesMemo();
    const QDir dir(folder);
    if (!dir.exists() || !dir.isReadable()) {
        memo.forget(folder);
        return std::nullopt;
    }
    // Another user who may write here could name our terminals' sockets.
    if (const auto problem = AppPaths::foreignFolderProblem(folder)) {
        qCDebug(lcDiscovery) << "folder ignored:" << folder << *problem;
        memo.forget(folder);
        return std::nullopt;
    }
    QList<std::pair<QString, QByteArray>> files;
    QHash<QString, std::pair<FileStamp, QByteArray>> read;
    const qint64 nowNs = wallClockNs();
    const QList<FolderEntry> entries = listFolder(folder, ".json");
    for (const FolderEntry& entry : entries) {
        const QString& name = entry.name;
        if (!name.endsWith(QLatin1String(".json")) || name.size() <= 5)
            continue;
        if (auto known = memo.find(folder, name, entry.stamp, nowNs)) {
            read.insert(name, {entry.stamp, *known});
            files.append({name, std::move(*known)});
            continue;
        }
        // Neither a link, a FIFO (it would block the read) nor another user's file.
        const FileRead fresh = readOwnFile(folder + QLatin1Char('/') + name, kJsonFileLimit);
        if (fresh.ok) {
            read.insert(name, {entry.stamp, fresh.data});
            files.append({name, fresh.data});
        } else {
            qCDebug(lcDiscovery) << "file skipped:" << name
                                 << (fresh.foreign ? "no file of this user's" : "unreadable");
        }
    }
    memo.keep(folder, std::move(read));
    return files;
}

} // namespace vantle
