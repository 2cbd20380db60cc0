#include "transcripts/claude_projects_index.h"

#include "platform/folder_change_log.h"
#include "platform/folder_listing.h"
#include "transcripts/claude_transcript_facts.h"
#include "transcripts/recently_used.h"

#include <QFileInfo>

#include <algorithm>

namespace vantle {

namespace {

constexpr qsizetype kKeptMatchesPerFolder = 256;
// The shortest round of lookups between two sweeps of the kept answers.
constexpr qsizetype kShortestMatchRound = 1024;

std::optional<FileIdentity> identityOf(const QString& path) {
    const auto stamp = fileStamp(path);
    return stamp ? std::optional(stamp->identity) : std::nullopt;
}

} // namespace

std::shared_ptr<ClaudeProjectsIndex> ClaudeProjectsIndex::of(const QString& root) {
    static RecentlyUsed<ClaudeProjectsIndex> indexes(4);
    return indexes.get(root, [&] { return std::make_shared<ClaudeProjectsIndex>(root); });
}

ClaudeProjectsIndex::ClaudeProjectsIndex(QString root)
    : root_(std::move(root)), log_(FolderChangeLog::create()) {}

ClaudeProjectsIndex::~ClaudeProjectsIndex() {
    ClaudeTranscriptFacts::setListedFiles(root_, 0);
}

QStringList ClaudeProjectsIndex::folders() {
    std::lock_guard lock(mutex_);
    checkRoot();
    refresh();
    if (rootFolders_)
        return *rootFolders_;
    // Watched before it is listed, so no change slips between.
    const bool watched = watchRootLocked();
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

QList<ClaudeTranscripts::TranscriptFile> ClaudeProjectsIndex::files(const QString& folder) {
    std::lock_guard lock(mutex_);
    refresh();
    QList<ClaudeTranscripts::TranscriptFile> files;
    listedLocked(folder, &files);
    return files;
}

// The folder's kept listing, checked and made when missing; null when it
// cannot be kept (then `files` is listed afresh).
const ClaudeProjectsIndex::Folder*
ClaudeProjectsIndex::listedLocked(const QString& folder,
                                  QList<ClaudeTranscripts::TranscriptFile>* files) {
    const auto cached = folders_.find(folder);
    if (cached != folders_.end()) {
        if (stillThere(folder, *cached)) {
            *files = cached->files;
            return &*cached;
        }
        forget(cached);
    }
    // The identity is taken before the watch and the listing: a folder
    // replaced meanwhile is caught at its next use.
    const auto identity = identityOf(folder);
    if (log_ && log_->watch(folder)) {
        Folder& listed = folders_[folder];
        listed.files = ClaudeTranscripts::transcriptFiles(folder);
        listed.identity = identity;
        listed.version = ++nextVersion_;
        countListed(listed.files.size());
        *files = listed.files;
        return &listed;
    }
    // A project folder not made yet can only appear among the root's entries.
    const bool rootWatched = QFileInfo(folder).path() == root_ && watchRootLocked();
    if (rootWatched && !identity) {
        Folder& absent = folders_[folder];
        absent.absent = true;
        absent.version = ++nextVersion_;
        files->clear();
        return &absent;
    }
    ++generation_;
    *files = ClaudeTranscripts::transcriptFiles(folder);
    return nullptr;
}

std::optional<ClaudeTranscripts::TranscriptFile>
ClaudeProjectsIndex::newestMatch(const QString& folder, const QString& key,
                                 const TranscriptTest& test) {
    QList<ClaudeTranscripts::TranscriptFile> files;
    quint64 version = 0;
    {
        std::lock_guard lock(mutex_);
        if (++lookupsThisRound_ >= std::max(roundLength_, kShortestMatchRound))
            sweepMatchesLocked();
        // A kept answer trusts the folder's watch; the root's identity is
        // checked once per lookup, when its generation is asked.
        const auto kept = folders_.find(folder);
        if (kept != folders_.end()) {
            if (const auto found = kept->matches.find(key); found != kept->matches.end()) {
                found->usedInRound = matchRound_;
                return found->newest;
            }
        }
        if (const Folder* listed = listedLocked(folder, &files))
            version = listed->version;
    }
    // The files' facts are read outside the lock: other lookups go on.
    std::optional<ClaudeTranscripts::TranscriptFile> newest;
    for (const ClaudeTranscripts::TranscriptFile& file : std::as_const(files)) {
        if ((!newest || file.modified > newest->modified) && test(file))
            newest = file;
    }
    if (version == 0)
        return newest;
    std::lock_guard lock(mutex_);
    const auto kept = folders_.find(folder);
    if (kept != folders_.end() && kept->version == version) {
        // One per live session and kind of walk is plenty.
        if (kept->matches.size() >= kKeptMatchesPerFolder)
            kept->matches.clear();
        kept->matches.insert(key, Folder::Match{newest, matchRound_});
    }
    return newest;
}

qsizetype ClaudeProjectsIndex::keptAnswers() {
    std::lock_guard lock(mutex_);
    qsizetype kept = 0;
    for (const Folder& folder : std::as_const(folders_))
        kept += folder.matches.size();
    return kept;
}

void ClaudeProjectsIndex::sweepMatchesLocked() {
    qsizetype keptNow = 0;
    for (Folder& folder : folders_) {
        folder.matches.removeIf(
            [&](const auto& match) { return match.value().usedInRound != matchRound_; });
        keptNow += folder.matches.size();
    }
    ++matchRound_;
    lookupsThisRound_ = 0;
    roundLength_ = keptNow;
}

quint64 ClaudeProjectsIndex::generation() {
    std::lock_guard lock(mutex_);
    checkRoot();
    refresh();
    return generation_;
}

bool ClaudeProjectsIndex::stillListed(const QString& folder) {
    std::lock_guard lock(mutex_);
    refresh();
    const auto cached = folders_.find(folder);
    if (cached == folders_.end())
        return false;
    if (stillThere(folder, *cached))
        return true;
    forget(cached);
    return false;
}

// Kept listings of another folder than the one now at the root's path
// (moved, removed, made again) answer nothing. Checked once per lookup (its
// generation and folder list), not for each folder it lists.
void ClaudeProjectsIndex::checkRoot() {
    const auto rootIdentity = identityOf(root_);
    if (log_ && (rootFolders_ || !folders_.isEmpty()) && rootIdentity != rootIdentity_)
        forgetAll();
    rootIdentity_ = rootIdentity;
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
        if (anchor_ && it.key() == *anchor_) {
            // The root, or a folder on the way to it, may have been made.
            if (!it->entries)
                continue;
            log_->unwatch(*anchor_);
            anchor_.reset();
            rootFolders_.reset();
            folders_.removeIf(
                [](QHash<QString, Folder>::iterator folder) { return folder->absent; });
            continue;
        }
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
        if (it->entries)
            forget(folder);
        else
            restat(*folder, it.key(), it->written);
    }
}

// Files written to keep their place in the listing; only their stamps are
// read again.
void ClaudeProjectsIndex::restat(Folder& folder, const QString& path, const QSet<QString>& names) {
    for (const QString& name : names) {
        const QString file = path + QLatin1Char('/') + name;
        for (ClaudeTranscripts::TranscriptFile& listed : folder.files) {
            if (listed.path != file)
                continue;
            const auto stamp = fileStamp(file);
            listed.stamp = stamp.value_or(FileStamp{});
            listed.modified =
                stamp ? QDateTime::fromMSecsSinceEpoch(stamp->modifiedNs / 1'000'000, Qt::UTC)
                      : QDateTime();
            listed.size = listed.stamp.size;
            folder.version = ++nextVersion_;
            folder.matches.clear();
            break;
        }
    }
}

// A root not made yet has no entries to watch: the nearest folder above it
// that exists is watched instead, and stands for the root until its own
// entries change (no transcripts yet, as on a machine without any).
bool ClaudeProjectsIndex::watchRootLocked() {
    if (!log_)
        return false;
    if (anchor_)
        return true;
    if (log_->watch(root_))
        return true;
    if (QFileInfo::exists(root_))
        return false;
    for (QString above = QFileInfo(root_).path();; above = QFileInfo(above).path()) {
        if (QFileInfo(above).isDir()) {
            if (!log_->watch(above) || QFileInfo::exists(root_))
                return false;
            anchor_ = above;
            return true;
        }
        if (above == QFileInfo(above).path())
            return false;
    }
}

bool ClaudeProjectsIndex::stillThere(const QString& path, const Folder& folder) const {
    const auto identity = identityOf(path);
    return folder.absent ? !identity : identity && identity == folder.identity;
}

void ClaudeProjectsIndex::forget(QHash<QString, Folder>::iterator folder) {
    ++generation_;
    if (!folder->absent)
        log_->unwatch(folder.key());
    countListed(-folder->files.size());
    folders_.erase(folder);
}

void ClaudeProjectsIndex::forgetAll() {
    ++generation_;
    for (auto it = folders_.cbegin(); it != folders_.cend(); ++it)
        log_->unwatch(it.key());
    log_->unwatch(root_);
    if (anchor_)
        log_->unwatch(*anchor_);
    anchor_.reset();
    folders_.clear();
    rootFolders_.reset();
    countListed(-listedFiles_);
}

void ClaudeProjectsIndex::countListed(qsizetype change) {
    if (change == 0)
        return;
    listedFiles_ += change;
    ClaudeTranscriptFacts::setListedFiles(root_, listedFiles_);
}

} // namespace vantle
