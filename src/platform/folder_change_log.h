#pragma once

#include <QHash>
#include <QSet>
#include <QString>

#include <functional>

#include <memory>
#include <optional>

namespace vantle {

// Collects what changed in watched folders until it is asked for. Nothing
// waits: the owner asks when it needs to know. Not thread-safe: one owner, one
// thread at a time.
class FolderChangeLog {
public:
    // What happened in one folder.
    struct Change {
        // Entries were made, removed or renamed, or the folder itself went.
        bool entries = false;
        // Names of entries written to or touched.
        QSet<QString> written;
        bool operator==(const Change&) const = default;
    };
    using Changes = QHash<QString, Change>; // by watched folder

    virtual ~FolderChangeLog() = default;

    // False when the folder cannot be watched; its changes are then unknown.
    virtual bool watch(const QString& folder) = 0;
    virtual void unwatch(const QString& folder) = 0;

    // The changes since the last call, or none when changes were lost (the
    // kernel's queue overflowed): then anything may have changed.
    virtual std::optional<Changes> takeChanges() = 0;

    // Calls `onChanges` on this thread's event loop when changes wait to be
    // taken: once, then again only after the next takeChanges(). Replaces the
    // previous callback; an empty one stops the calls.
    virtual void notify(std::function<void()> onChanges) = 0;

    // inotify; null when no log can be made.
    static std::unique_ptr<FolderChangeLog> create();
};

} // namespace vantle
