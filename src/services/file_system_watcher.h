#pragma once

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace vantle {

// A change the watcher found in a watched folder.
struct FileChangeRecord {
    enum class Kind { created, modified, deleted, renamed };
    QUuid id;
    QString path;
    Kind kind = Kind::modified;
    std::optional<QString> diff;
    QDateTime detectedAt;
    bool operator==(const FileChangeRecord&) const = default;
};

// Watches the sessions' working folders. Main thread only.
class FileSystemWatcher {
public:
    virtual ~FileSystemWatcher() = default;

    // Adds the folder unless it is watched already.
    virtual void watch(const QString& path) = 0;
    virtual void unwatch(const QString& path) = 0;
    // The change with this id is kept, or undone; an unknown id does nothing.
    virtual void approve(const QUuid& changeID) = 0;
    virtual void reject(const QUuid& changeID) = 0;

    // Set by the core.
    std::function<void(const FileChangeRecord&)> onChangeDetected;
};

// Watches nothing: no change is ever reported.
class NullFileSystemWatcher final : public FileSystemWatcher {
public:
    void watch(const QString&) override {}
    void unwatch(const QString&) override {}
    void approve(const QUuid&) override {}
    void reject(const QUuid&) override {}
};

} // namespace vantle
