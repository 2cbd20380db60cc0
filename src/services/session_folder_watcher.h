#pragma once

#include "platform/folder_events.h"
#include "services/file_system_watcher.h"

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

// One event stream over the working folders of the running sessions, and the
// file changes waiting for the phone's decision. The stream's events are not
// turned into records. Main thread only.
class SessionFolderWatcher final : public FileSystemWatcher {
public:
    // Null events: inotify.
    explicit SessionFolderWatcher(std::shared_ptr<FolderEvents> events = nullptr);

    // Adds a folder; the stream restarts only when it was not watched yet.
    void watch(const QString& folder) override;
    // Removes a folder when watched; the stream restarts in either case.
    void unwatch(const QString& folder) override;
    const QStringList& watchedPaths() const { return watchedPaths_; }
    bool isStreaming() const { return stream_ != nullptr; }

    // The phone's decisions by change id; an unknown id is ignored. Both act
    // only on regular files inside a watched folder (by real path) and never
    // through a symbolic link.
    void approve(const QUuid& changeID) override;
    void reject(const QUuid& changeID) override;

    QList<FileChangeRecord> pendingChanges;
    QHash<QString, QByteArray> snapshots; // content before a change, by path

private:
    void restartStream();
    FileChangeRecord* find(const QUuid& changeID);
    bool insideWatchedFolder(const QString& path) const;

    std::shared_ptr<FolderEvents> events_;
    std::unique_ptr<FolderEventStream> stream_;
    QStringList watchedPaths_;
};

} // namespace vantle
