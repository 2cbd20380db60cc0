#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace vantle {

// A change the watcher found in a watched folder, waiting for the phone's
// decision.
struct FileChangeRecord {
    enum class ChangeKind { created, modified, deleted, renamed };
    enum class ApprovalState { pending, approved, rejected };
    // The raw texts; a text that matches no case is no value.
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
