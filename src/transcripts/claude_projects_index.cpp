#include "transcripts/claude_projects_index.h"

#include "platform/folder_change_log.h"
#include "platform/folder_listing.h"
#include "transcripts/recently_used.h"

#include <QFileInfo>

namespace vantle {

std::shared_ptr<ClaudeProjectsIndex> ClaudeProjectsIndex::of(const QString& root) {
    static RecentlyUsed<ClaudeProjectsIndex> indexes(4);
    return indexes.get(root, [&] { return std::make_shared<ClaudeProjectsIndex>(root); });
}

ClaudeProjectsIndex::ClaudeProjectsIndex(QString root)
    : root_(std::move(root)), log_(FolderChangeLog::create()) {}

ClaudeProjectsIndex::~ClaudeProjectsIndex() = default;

QStringList ClaudeProjectsIndex::folders() {
    std::lock_guard lock(mutex_);
    refresh();
    if (rootFolders_)
        return *rootFolders_;
    // Watched before it is listed, so no change slips between.
    const bool watched = log_ && log_->watch(root_);
    QStringList folders;
    for (const FolderEntry& entry : listFolder(root_)) {
        if (entry.folder)
            folders.append(root_ + QLatin1Char('/') + entry.name);
    }
    if (watched)
        rootFolders_ = folders;
    else
        ++generation_; // unknown until listed again
    return folders;
}

QList<ClaudeProcessMap::TranscriptFile> ClaudeProjectsIndex::files(const QString& folder) {
    std::lock_guard lock(mutex_);
    refresh();
    const auto cached = folders_.constFind(folder);
    if (cached != folders_.cend())
        return cached->files;
    if (log_ && log_->watch(folder)) {
        Folder& listed = folders_[folder];
        listed.files = ClaudeProcessMap::transcriptFiles(folder);
        return listed.files;
    }
    // A project folder not made yet can only appear among the root's entries.
    const bool rootWatched = log_ && QFileInfo(folder).path() == root_ && log_->watch(root_);
    if (rootWatched && !QFileInfo::exists(folder)) {
        folders_[folder].absent = true;
        return {};
    }
    ++generation_;
    return ClaudeProcessMap::transcriptFiles(folder);
}

quint64 ClaudeProjectsIndex::generation() {
    std::lock_guard lock(mutex_);
    refresh();
    return generation_;
}

void ClaudeProjectsIndex::refresh() {
    if (!log_)
        return;
    const auto changes = log_->takeChanges();
    if (!changes) {
        forgetAll();
        return;
    }
    if (changes->isEmpty())
        return;
    ++generation_;
    for (auto it = changes->cbegin(); it != changes->cend(); ++it) {
        if (it.key() == root_) {
            if (!it->entries)
                continue;
            rootFolders_.reset();
            folders_.removeIf(
                [](QHash<QString, Folder>::iterator folder) { return folder->absent; });
            continue;
        }
        const auto folder = folders_.find(it.key());
        if (folder == folders_.end())
            continue;
        if (it->entries) {
            log_->unwatch(it.key());
            folders_.erase(folder);
        } else {
            restat(*folder, it.key(), it->written);
        }
    }
}

// Files written to keep their place in the listing; only their times and
// sizes are read again.
void ClaudeProjectsIndex::restat(Folder& folder, const QString& path, const QSet<QString>& names) {
    for (const QString& name : names) {
        const QString file = path + QLatin1Char('/') + name;
        for (ClaudeProcessMap::TranscriptFile& listed : folder.files) {
            if (listed.path != file)
                continue;
            const QFileInfo info(file);
            listed.modified = info.lastModified().toUTC();
            listed.size = info.size();
            break;
        }
    }
}

void ClaudeProjectsIndex::forgetAll() {
    ++generation_;
    for (auto it = folders_.cbegin(); it != folders_.cend(); ++it)
        log_->unwatch(it.key());
    log_->unwatch(root_);
    folders_.clear();
    rootFolders_.reset();
}

} // namespace vantle
