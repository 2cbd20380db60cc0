#include "platform/file_descriptor.h"
#include "platform/folder_events.h"
#include "platform/platform_log.h"

#include <QFile>
#include <QSocketNotifier>

#include <sys/inotify.h>

namespace vantle {

namespace {

class InotifyStream final : public FolderEventStream {
public:
    InotifyStream(int fd, std::function<void()> onEvents)
        : fd_(fd), onEvents_(std::move(onEvents)), notifier_(fd, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { drain(); });
    }
    ~InotifyStream() override {
        notifier_.setEnabled(false);
        FileDescriptor::close(fd_);
    }

private:
    // The queue is emptied on every wake-up, or the notifier would fire again
    // at once.
    void drain() {
        char buffer[16 * 1024];
        bool any = false;
        while (FileDescriptor::read(fd_, buffer, sizeof buffer) > 0)
            any = true;
        if (any && onEvents_)
            onEvents_();
    }

    int fd_;
    std::function<void()> onEvents_;
    QSocketNotifier notifier_;
};

class InotifyFolderEvents final : public FolderEvents {
public:
    std::unique_ptr<FolderEventStream> start(const QStringList& folders,
                                             std::function<void()> onEvents) override {
        const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) {
            qCDebug(lcPlatform) << "inotify unavailable:" << errno;
            return nullptr;
        }
        constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR;
        for (const QString& folder : folders)
            if (inotify_add_watch(fd, QFile::encodeName(folder).constData(), mask) < 0)
                qCDebug(lcPlatform) << "cannot watch" << folder << errno;
        return std::make_unique<InotifyStream>(fd, std::move(onEvents));
    }
};

} // namespace

std::unique_ptr<FolderEvents> FolderEvents::createDefault() {
    return std::make_unique<InotifyFolderEvents>();
}

} // namespace vantle
