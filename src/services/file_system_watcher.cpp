#include "services/file_system_watcher.h"

#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

Q_LOGGING_CATEGORY(lcWatcher, "vantle.services.watcher", QtWarningMsg)

namespace {

const char* const kKindNames[] = {"created", "modified", "deleted", "renamed"};
const char* const kStateNames[] = {"pending", "approved", "rejected"};

// What is at `path` itself, links not followed.
enum class Entry { missing, regularFile, other };
Entry entryAt(const QString& path, mode_t* mode = nullptr) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Entry::missing;
    if (mode)
        *mode = info.st_mode & 07777;
    return S_ISREG(info.st_mode) ? Entry::regularFile : Entry::other;
}

} // namespace

QString FileChangeRecord::kindName(ChangeKind kind) {
    return QLatin1String(kKindNames[int(kind)]);
}

std::optional<FileChangeRecord::ChangeKind> FileChangeRecord::kindFromName(const QString& name) {
    for (int i = 0; i < 4; ++i)
        if (name == QLatin1String(kKindNames[i]))
            return ChangeKind(i);
    return std::nullopt;
}

QString FileChangeRecord::stateName(ApprovalState state) {
    return QLatin1String(kStateNames[int(state)]);
}

std::optional<FileChangeRecord::ApprovalState>
FileChangeRecord::stateFromName(const QString& name) {
    for (int i = 0; i < 3; ++i)
        if (name == QLatin1String(kStateNames[i]))
            return ApprovalState(i);
    return std::nullopt;
}

FileSystemWatcher::FileSystemWatcher(std::shared_ptr<FolderEvents> events)
    : events_(events ? std::move(events) : FolderEvents::createDefault()) {}

void FileSystemWatcher::watch(const QString& folder) {
    if (watchedPaths_.contains(folder))
        return;
    watchedPaths_.append(folder);
    restartStream();
}

void FileSystemWatcher::unwatch(const QString& folder) {
    watchedPaths_.removeAll(folder);
    restartStream();
}

void FileSystemWatcher::restartStream() {
    stream_.reset();
    if (watchedPaths_.isEmpty())
        return;
    // The events are not looked at: no change record is made from them.
    stream_ = events_->start(watchedPaths_, [] {});
}

FileChangeRecord* FileSystemWatcher::find(const QUuid& changeID) {
    for (FileChangeRecord& record : pendingChanges)
        if (record.id == changeID)
            return &record;
    return nullptr;
}

bool FileSystemWatcher::insideWatchedFolder(const QString& path) const {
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

void FileSystemWatcher::approve(const QUuid& changeID) {
    FileChangeRecord* record = find(changeID);
    if (!record)
        return;
    record->state = FileChangeRecord::ApprovalState::approved;
    record->snapshot.reset();
    snapshots.remove(record->path);
}

void FileSystemWatcher::reject(const QUuid& changeID) {
    FileChangeRecord* record = find(changeID);
    if (!record)
        return;
    record->state = FileChangeRecord::ApprovalState::rejected;
    const QString path = record->path;
    if (!insideWatchedFolder(path)) {
        qCDebug(lcWatcher) << "not undoing a change outside the watched folders:" << path;
    } else if (record->snapshot) {
        mode_t mode = 0644;
        const Entry entry = entryAt(path, &mode);
        if (entry == Entry::other)
            qCDebug(lcWatcher) << "not writing through a link or over a non-file:" << path;
        else if (!writeFileAtomically(path, *record->snapshot, int(mode)))
            qCDebug(lcWatcher) << "could not restore" << path;
    } else if (record->kind == FileChangeRecord::ChangeKind::created) {
        if (entryAt(path) == Entry::regularFile)
            ::unlink(QFile::encodeName(path).constData());
    }
    record->snapshot.reset();
    snapshots.remove(path);
}

} // namespace vantle
