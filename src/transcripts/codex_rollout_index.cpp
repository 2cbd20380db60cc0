#include "transcripts/codex_rollout_index.h"

#include "platform/bounded_file.h"
#include "platform/file_stamp.h"
#include "platform/folder_change_log.h"
#include "platform/process_open_files.h"
#include "transcripts/recently_used.h"
#include "transcripts/rfc3339.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace vantle {

namespace CodexRollouts {

namespace {

constexpr qint64 kDistantPast = std::numeric_limits<qint64>::min();

qint64 modifiedMsOf(const std::optional<FileStamp>& stamp) {
    return stamp ? stamp->modifiedNs / 1'000'000 : kDistantPast;
}

bool isRolloutName(const QString& name) {
    return name.startsWith(QLatin1String("rollout-")) &&
           QFileInfo(name).suffix() == QLatin1String("jsonl");
}

// The tree below one root as last seen, kept current by a log of folder
// changes: a call lists again only the folders that changed since the last
// one (where a rollout was made, written or removed) and re-reads headers only
// of files whose time or size moved. Without a working log (or when it lost
// changes) the whole tree is listed again, which gives the same answer slower.
class RolloutIndex {
public:
    explicit RolloutIndex(QString root) : root_(std::move(root)), log_(FolderChangeLog::create()) {}

    std::optional<QString> find(const QString& cwd, std::optional<double> startedAt) {
        std::lock_guard lock(mutex_);
        refresh();
        rank();

        struct Match {
            QString path;
            std::optional<double> start;
        };
        QList<Match> matches;
        for (const QString& path : std::as_const(newest_)) {
            const SessionMeta meta = header(path);
            if (meta.cwd && *meta.cwd == cwd)
                matches.append({path, meta.startedAt});
        }
        if (matches.isEmpty())
            return std::nullopt;
        if (!startedAt)
            return matches.first().path;
        const Match* best = nullptr;
        double bestDistance = 0;
        for (const Match& match : matches) {
            if (!match.start)
                continue;
            const double distance = std::abs(*match.start - *startedAt);
            if (!best || distance < bestDistance) {
                best = &match;
                bestDistance = distance;
            }
        }
        if (best && bestDistance < kMaxStartDistance)
            return best->path;
        return std::nullopt;
    }

    // Of the files a process (or its children) holds open, the rollout below
    // the root whose session started last (the file written last where no
    // start is known).
    std::optional<QString> newestHeld(const QStringList& open) {
        QStringList held;
        for (const QString& path : open)
            if (isRolloutName(QFileInfo(path).fileName()))
                held.append(path);
        if (held.isEmpty())
            return std::nullopt;
        const QString canonicalRoot = QFileInfo(root_).canonicalFilePath();
        std::lock_guard lock(mutex_);
        refresh();
        std::optional<QString> best;
        std::pair<double, qint64> bestKey;
        for (const QString& path : std::as_const(held)) {
            if (!path.startsWith(root_ + u'/') &&
                (canonicalRoot.isEmpty() || !path.startsWith(canonicalRoot + u'/')))
                continue;
            qint64 modified = kDistantPast;
            SessionMeta meta;
            if (const auto known = files_.constFind(path); known != files_.cend()) {
                modified = known->modified;
                meta = header(path);
            } else {
                modified = modifiedMsOf(fileStamp(path));
                meta = sessionMeta(path);
            }
            const std::pair key{meta.startedAt.value_or(-std::numeric_limits<double>::infinity()),
                                modified};
            if (!best || key > bestKey) {
                best = path;
                bestKey = key;
            }
        }
        return best;
    }

private:
    struct Folder {
        QStringList subfolders;
        QStringList rollouts;
    };
    struct File {
        qint64 modified = kDistantPast; // in milliseconds, for the ranking
        std::optional<FileStamp> stamp;
        qint64 order = 0;
        // The header as read at `headerStamp`.
        bool headerRead = false;
        std::optional<FileStamp> headerStamp;
        SessionMeta meta;
        QByteArray headerBytes; // the file up to the end of its header line
    };

    void refresh() {
        if (log_ && complete_) {
            if (const auto changes = log_->takeChanges()) {
                for (auto it = changes->cbegin(); it != changes->cend(); ++it) {
                    const auto folder = folders_.constFind(it.key());
                    if (folder == folders_.cend())
                        continue;
                    if (it->entries) {
                        list(it.key(), false);
                        continue;
                    }
                    // Only files written to: their times and sizes are read again.
                    for (const QString& name : it->written) {
                        const QString path = it.key() + u'/' + name;
                        if (folder->rollouts.contains(path))
                            stat(path);
                    }
                }
                // A root that went away is looked for again at every call.
                complete_ = complete_ && folders_.contains(root_);
                return;
            }
        }
        // First call, a folder that could not be watched, or lost changes.
        complete_ = log_ != nullptr;
        if (log_)
            (void)log_->takeChanges();
        list(root_, true);
        complete_ = complete_ && folders_.contains(root_);
    }

    // Lists one folder again (watched before it is listed, so no change slips
    // between), updates its rollouts and goes into new sub-folders, or into
    // all of them when `deep`.
    void list(const QString& path, bool deep) {
        // Sub-folders reached through a link are never listed (see below);
        // only the root may be one.
        if (!QFileInfo(path).isDir()) {
            drop(path);
            return;
        }
        if (log_ && !log_->watch(path))
            complete_ = false;
        Folder folder;
        const QFileInfoList entries = QDir(path).entryInfoList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QFileInfo& entry : entries) {
            if (entry.isDir() && !entry.isSymLink())
                folder.subfolders.append(entry.filePath());
            else if (isRolloutName(entry.fileName()))
                folder.rollouts.append(entry.filePath());
        }
        const Folder old = folders_.value(path);
        for (const QString& sub : old.subfolders) {
            if (!folder.subfolders.contains(sub))
                drop(sub);
        }
        for (const QString& file : old.rollouts) {
            if (!folder.rollouts.contains(file))
                forget(file);
        }
        for (const QString& file : std::as_const(folder.rollouts))
            stat(file);
        folders_.insert(path, folder);
        for (const QString& sub : std::as_const(folder.subfolders)) {
            if (deep || !old.subfolders.contains(sub))
                list(sub, deep);
        }
    }

    void stat(const QString& path) {
        auto entry = files_.find(path);
        if (entry == files_.end()) {
            entry = files_.insert(path, File{});
            entry->order = nextOrder_++;
            moved_.insert(path);
        }
        const std::optional<FileStamp> stamp = fileStamp(path);
        const qint64 modified = modifiedMsOf(stamp);
        if (entry->stamp != stamp) {
            // A file that got older may fall behind files outside the list.
            if (modified < entry->modified)
                reRank_ = true;
            entry->modified = modified;
            entry->stamp = stamp;
            moved_.insert(path);
        }
    }

    void forget(const QString& path) {
        if (files_.remove(path) && newest_.contains(path))
            reRank_ = true;
        moved_.remove(path);
    }

    // A folder no longer there leaves the index with everything below it.
    void drop(const QString& path) {
        const auto found = folders_.find(path);
        if (log_)
            log_->unwatch(path);
        if (found == folders_.end())
            return;
        const Folder folder = *found;
        folders_.erase(found);
        for (const QString& file : folder.rollouts)
            forget(file);
        for (const QString& sub : folder.subfolders)
            drop(sub);
    }

    bool newer(const QString& a, const QString& b) const {
        const File& x = *files_.constFind(a);
        const File& y = *files_.constFind(b);
        if (x.modified != y.modified)
            return x.modified > y.modified;
        return x.order < y.order;
    }

    // The newest candidates, kept up to date: a file made or written only
    // moves up into the list; anything else ranks the whole index again.
    void rank() {
        if (reRank_) {
            rankAll();
            reRank_ = false;
        } else {
            for (const QString& path : std::as_const(moved_)) {
                newest_.removeOne(path);
                const auto at = std::lower_bound(
                    newest_.begin(), newest_.end(), path,
                    [this](const QString& a, const QString& b) { return newer(a, b); });
                newest_.insert(at, path);
            }
            if (newest_.size() > kCandidateCount)
                newest_.resize(kCandidateCount);
        }
        moved_.clear();
    }

    void rankAll() {
        QList<QPair<QString, const File*>> all;
        all.reserve(files_.size());
        for (auto it = files_.cbegin(); it != files_.cend(); ++it)
            all.append({it.key(), &it.value()});
        const auto newer = [](const auto& a, const auto& b) {
            if (a.second->modified != b.second->modified)
                return a.second->modified > b.second->modified;
            return a.second->order < b.second->order;
        };
        const qsizetype count = std::min<qsizetype>(kCandidateCount, all.size());
        std::partial_sort(all.begin(), all.begin() + count, all.end(), newer);
        newest_.clear();
        for (qsizetype i = 0; i < count; ++i)
            newest_.append(all[i].first);
    }

    SessionMeta header(const QString& path) {
        File& entry = files_[path];
        if (entry.headerRead && entry.headerStamp == entry.stamp)
            return entry.meta;
        // Rollouts grow at their end: while the bytes up to the end of the
        // header line are the same, so is the header.
        const qsizetype length = entry.meta.headerLength;
        const qint64 size = entry.stamp ? entry.stamp->size : -1;
        const bool unchanged = entry.headerRead && length > 0 && size >= length &&
                               readBoundedFileHead(path, length).bytes == entry.headerBytes;
        if (!unchanged) {
            const BoundedRead read = readBoundedFileHead(path, kHeaderBytes);
            entry.meta = read.ok() ? sessionMetaOfBytes(read.bytes) : SessionMeta{};
            entry.headerBytes = read.bytes.left(entry.meta.headerLength);
        }
        entry.headerRead = true;
        entry.headerStamp = entry.stamp;
        return entry.meta;
    }

    const QString root_;
    std::mutex mutex_;
    const std::unique_ptr<FolderChangeLog> log_;
    // Every folder of the tree is watched: the log tells all changes.
    bool complete_ = false;
    // Files made or changed since the list was last ranked, and whether it
    // must be ranked again from scratch.
    QSet<QString> moved_;
    bool reRank_ = true;
    QHash<QString, Folder> folders_;
    QHash<QString, File> files_;
    QStringList newest_;
    qint64 nextOrder_ = 0;
};

// The indexes of the roots asked for lately; each holds a change log, so only
// a few are kept.
std::shared_ptr<RolloutIndex> indexFor(const QString& root) {
    static RecentlyUsed<RolloutIndex> indexes(4);
    return indexes.get(root, [&] { return std::make_shared<RolloutIndex>(root); });
}

QString defaultRoot() {
    return QDir::homePath() + QStringLiteral("/.codex/sessions");
}

} // namespace

std::optional<QString> rollout(const QString& cwd, std::optional<double> startedAt,
                               const std::optional<QString>& root, qint32 pid) {
    QString folder = root.value_or(defaultRoot());
    while (folder.size() > 1 && folder.endsWith(u'/'))
        folder.chop(1);
    const std::shared_ptr<RolloutIndex> index = indexFor(folder);
    if (const auto open = processTreeOpenFiles(pid)) {
        if (auto held = index->newestHeld(*open))
            return held;
    }
    return index->find(cwd, startedAt);
}

SessionMeta sessionMeta(const QString& path) {
    const BoundedRead read = readBoundedFileHead(path, kHeaderBytes);
    return read.ok() ? sessionMetaOfBytes(read.bytes) : SessionMeta{};
}

SessionMeta sessionMetaOfBytes(const QByteArray& bytes) {
    const QByteArray head = bytes.left(kHeaderBytes);
    // Line by line, so a header at the top is found without splitting the rest.
    for (qsizetype at = 0; at < head.size();) {
        const qsizetype newline = head.indexOf('\n', at);
        const qsizetype end = newline < 0 ? head.size() : newline;
        const QByteArray line = head.mid(at, end - at);
        at = end + 1;
        if (line.isEmpty())
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (!doc.isObject())
            continue;
        const QJsonObject object = doc.object();
        if (object.value(QLatin1String("type")).toString() != QLatin1String("session_meta") ||
            !object.value(QLatin1String("type")).isString())
            continue;
        const QJsonValue payload = object.value(QLatin1String("payload"));
        if (!payload.isObject())
            continue;
        SessionMeta meta;
        const QJsonValue cwd = payload.toObject().value(QLatin1String("cwd"));
        if (cwd.isString())
            meta.cwd = cwd.toString();
        const QJsonValue timestamp = payload.toObject().value(QLatin1String("timestamp"));
        if (timestamp.isString())
            meta.startedAt = parseTimestamp(timestamp.toString());
        // A last line without its line feed may still grow.
        meta.headerLength = newline < 0 ? 0 : newline + 1;
        return meta;
    }
    return {};
}

std::optional<double> parseTimestamp(const QString& text) {
    return parseRfc3339(text);
}

} // namespace CodexRollouts

} // namespace vantle
