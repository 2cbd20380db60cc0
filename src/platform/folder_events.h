#pragma once

#include <QStringList>

#include <functional>
#include <memory>

namespace vantle {

// A running stream of file events over a set of folders; it stops when
// destroyed.
class FolderEventStream {
public:
    virtual ~FolderEventStream() = default;
};

// Starts event streams over folders (their direct entries, not recursively).
// Main thread only; the callback runs there.
class FolderEvents {
public:
    virtual ~FolderEvents() = default;

    // Null when no stream could be made. A folder that cannot be watched is
    // left out of the stream.
    virtual std::unique_ptr<FolderEventStream> start(const QStringList& folders,
                                                     std::function<void()> onEvents) = 0;

    // inotify.
    static std::unique_ptr<FolderEvents> createDefault();
};

} // namespace vantle
