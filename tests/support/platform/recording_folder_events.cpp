#include "support/platform/recording_folder_events.h"

namespace vantle {

namespace {

class RecordedStream final : public FolderEventStream {
public:
    RecordedStream(std::weak_ptr<int> alive, int& running)
        : alive_(std::move(alive)), running_(running) {
        ++running_;
    }
    ~RecordedStream() override {
        if (!alive_.expired())
            --running_;
    }

private:
    std::weak_ptr<int> alive_;
    int& running_;
};

} // namespace

std::unique_ptr<FolderEventStream> RecordingFolderEvents::start(const QStringList& folders,
                                                                std::function<void()> onEvents) {
    if (failStart)
        return nullptr;
    ++started;
    lastFolders = folders;
    lastCallback = std::move(onEvents);
    return std::make_unique<RecordedStream>(alive_, running);
}

} // namespace vantle
