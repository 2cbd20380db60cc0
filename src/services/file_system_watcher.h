#pragma once

#include "platform/folder_events.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace vantle {

// A file change that waits for the phone's decision.
struct FileChangeRecord {
    enum class ChangeKind { created, modified, deleted, renamed };
    enum class ApprovalState { pending, approved, rejected };
    static QString kindName(ChangeKind kind);
    static std::optional<ChangeKind> kindFromName(const QString& name);
    static QString stateName(ApprovalState state);
    static std::optional<ApprovalState> stateFromName(const QString& name);

    QUuid id;
    QString path;
    ChangeKind kind = ChangeKind::modified;
    std::optional<QString> diff;
    std::optional<QByteArray> snapshot; // the content before the change
    ApprovalState state = ApprovalState::pending;
    QDateTime detectedAt;
};

// One event stream over the working folders of the running sessions, and the
// file changes waiting for the phone's decision. The stream's events are not
// turned into records. Main thread only.
class FileSystemWatcher {
public:
    explicit FileSystemWatcher(std::shared_ptr<FolderEvents> events = nullptr);

    // Adds a folder; the stream restarts only when it was not watched yet.
    void watch(const QString& folder);
    // Removes a folder when watched; the stream restarts in either case.
    void unwatch(const QString& folder);
    const QStringList& watchedPaths() const { return watchedPaths_; }
    bool isStreaming() const { return stream_ != nullptr; }

    // The phone's decisions by change id; an unknown id is ignored. Both act
    // only on regular files inside a watched folder (by real path) and never
    // through a symbolic link.
    void approve(const QUuid& changeID);
    void reject(const QUuid& changeID);

    QList<FileChangeRecord> pendingChanges;
    QHash<QString, QByteArray> snapshots; // content before a change, by path
    std::function<void(const FileChangeRecord&)> onChangeDetected;

private:
    void restartStream();
    FileChangeRecord* find(const QUuid& changeID);
    bool insideWatchedFolder(const QString& path) const;

    std::shared_ptr<FolderEvents> events_;
    std::unique_ptr<FolderEventStream> stream_;
    QStringList watchedPaths_;
};

} // namespace vantle
