#include "services/session_folder_watcher.h"

#include "platform/atomic_file.h"
#include "platform/file_entry.h"
#include "services/services_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>


namespace vantle {

namespace {

// What is at `path` itself, links not followed.
enum class Entry { missing, regularFile, other };
Entry entryAt(const QString& path, uint* mode = nullptr) {
    const std::optional<FileEntry> entry = FileEntry::at(path, FileEntry::Links::kept);
    if (!entry)
        return Entry::missing;
    if (mode)
        *mode = entry->permissions;
    return entry->kind == FileEntry::Kind::regularFile ? Entry::regularFile : Entry::other;
}

} // namespace

SessionFolderWatcher::SessionFolderWatcher(std::shared_ptr<FolderEvents> events)
    : events_(events ? std::move(events) : FolderEvents::createDefault()) {}

void SessionFolderWatcher::watch(const QString& folder) {
    if (watchedPaths_.contains(folder))
        return;
    watchedPaths_.append(folder);
    restartStream();
}

void SessionFolderWatcher::unwatch(const QString& folder) {
    watchedPaths_.removeAll(folder);
    restartStream();
}

void SessionFolderWatcher::restartStream() {
    stream_.reset();
    if (watchedPaths_.isEmpty())
        return;
    // The events are not looked at: no change record is made from them.
    stream_ = events_->start(watchedPaths_, [] {});
}

FileChangeRecord* SessionFolderWatcher::find(const QUuid& changeID) {
    for (FileChangeRecord& record : pendingChanges)
        if (record.id == changeID)
            return &record;
    return nullptr;
}

bool SessionFolderWatcher::insideWatchedFolder(const QString& path) const {
    const QFileInfo file(path);
    if (!file.isAbsolute() || file.fileName().isEmpty() || file.fileName() == QLatin1String(".") ||
        file.fileName() == QLatin1String(".."))
        return false;
    const QString folder = QFileInfo(file.path()).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    for (const QString& watched : watchedPaths_) {
        const QString root = QFileInfo(watched).canonicalFilePath();
        if (root.isEmpty())
            continue;
        if (folder == root || folder.startsWith(root.endsWith('/') ? root : root + '/'))
            return true;
    }
    return false;
}

void SessionFolderWatcher::approve(const QUuid& changeID) {
    FileChangeRecord* record = find(changeID);
    if (!record)
        return;
    record->state = FileChangeRecord::ApprovalState::approved;
    record->snapshot.reset();
    snapshots.remove(record->path);
}

void SessionFolderWatcher::reject(const QUuid& changeID) {
    FileChangeRecord* record = find(changeID);
    if (!record)
        return;
    record->state = FileChangeRecord::ApprovalState::rejected;
    const QString path = record->path;
    if (!insideWatchedFolder(path)) {
        qCDebug(lcServices) << "not undoing a change outside the watched folders:" << path;
    } else if (record->snapshot) {
        uint mode = 0644;
        const Entry entry = entryAt(path, &mode);
        if (entry == Entry::other)
            qCDebug(lcServices) << "not writing through a link or over a non-file:" << path;
        else if (!writeFileAtomically(path, *record->snapshot, int(mode)))
            qCDebug(lcServices) << "could not restore" << path;
    } else if (record->kind == FileChangeRecord::ChangeKind::created) {
        if (entryAt(path) == Entry::regularFile)
            QFile::remove(path);
    }
    record->snapshot.reset();
    snapshots.remove(path);
}

} // namespace vantle
