#include "platform/file_descriptor.h"
#include "platform/folder_change_log.h"

#include <QFile>
#include <QHash>
#include <QSocketNotifier>

#include <sys/inotify.h>

#include <cstring>

namespace vantle {

namespace {

class InotifyChangeLog final : public FolderChangeLog {
public:
    explicit InotifyChangeLog(int fd) : fd_(fd) {}
    ~InotifyChangeLog() override {
        notifier_.reset();
        FileDescriptor::close(fd_);
    }

    void notify(std::function<void()> onChanges) override {
        notifier_.reset();
        if (!onChanges)
            return;
        // Readiness lasts until the queue is read: the notifier rests from its
        // call until the owner takes the changes.
        notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                         [this, onChanges = std::move(onChanges)] {
                             notifier_->setEnabled(false);
                             onChanges();
                         });
    }

    bool watch(const QString& folder) override {
        if (paths_.contains(folder))
            return true;
        constexpr uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                  IN_ONLYDIR;
        const int wd = inotify_add_watch(fd_, QFile::encodeName(folder).constData(), mask);
        if (wd < 0)
            return false;
        // A folder reached under two names (renamed while known) shares one
        // watch: both names hear its changes.
        folders_[wd].insert(folder);
        paths_.insert(folder, wd);
        return true;
    }

    void unwatch(const QString& folder) override {
        const auto found = paths_.find(folder);
        if (found == paths_.end())
            return;
        const int wd = *found;
        paths_.erase(found);
        QSet<QString>& names = folders_[wd];
        names.remove(folder);
        if (names.isEmpty()) {
            folders_.remove(wd);
            inotify_rm_watch(fd_, wd);
        }
    }

    std::optional<Changes> takeChanges() override {
        alignas(inotify_event) char buffer[16 * 1024];
        Changes changes;
        bool lost = false;
        for (;;) {
            const qint64 n = FileDescriptor::read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (qint64 at = 0; at + qint64(sizeof(inotify_event)) <= n;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char* name = buffer + at + sizeof event;
                at += qint64(sizeof event) + event.len;
                if (event.mask & IN_Q_OVERFLOW) {
                    lost = true;
                    continue;
                }
                const auto folders = folders_.constFind(event.wd);
                if (folders == folders_.cend())
                    continue;
                constexpr uint32_t kEntries = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                              IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
                const bool entries = event.mask & kEntries;
                // A write to the folder's own attributes names no entry.
                const QString written =
                    entries || event.len == 0 ? QString() : QFile::decodeName(QByteArray(name));
                for (const QString& folder : *folders) {
                    Change& change = changes[folder];
                    change.entries = change.entries || entries;
                    if (!written.isEmpty())
                        change.written.insert(written);
                }
                // The kernel dropped the watch (the folder went): forget it.
                if (event.mask & IN_IGNORED) {
                    for (const QString& folder : *folders) {
                        if (paths_.value(folder, -1) == event.wd)
                            paths_.remove(folder);
                    }
                    folders_.remove(event.wd);
                }
            }
        }
        if (notifier_)
            notifier_->setEnabled(true);
        if (lost)
            return std::nullopt;
        return changes;
    }

private:
    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QHash<int, QSet<QString>> folders_;
    QHash<QString, int> paths_;
};

} // namespace

std::unique_ptr<FolderChangeLog> FolderChangeLog::create() {
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return nullptr;
    return std::make_unique<InotifyChangeLog>(fd);
}

} // namespace vantle
