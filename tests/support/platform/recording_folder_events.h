#pragma once

#include "platform/folder_events.h"

namespace vantle {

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
