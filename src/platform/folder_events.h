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

// Records the streams it starts, for tests.
class RecordingFolderEvents final : public FolderEvents {
public:
    std::unique_ptr<FolderEventStream> start(const QStringList& folders,
                                             std::function<void()> onEvents) override;

    bool failStart = false;
    int started = 0;
    int running = 0;         // streams not yet destroyed
    QStringList lastFolders; // of the latest stream started
    std::function<void()> lastCallback;

private:
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace vantle
