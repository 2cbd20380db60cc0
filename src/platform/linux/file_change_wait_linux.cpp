#include "platform/file_change_wait.h"

#include "platform/file_descriptor.h"

#include <QFile>
#include <QSocketNotifier>

#include <memory>
#include <sys/inotify.h>

namespace vantle {

QCoro::Task<void> awaitFileChange(std::optional<QString> path, Duration timeout, Clock& clock,
                                  CancelToken stop) {
    int fd = path ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1;
    // IN_ATTRIB: an unlink of a file someone holds open shows only as a link count change.
    if (fd >= 0 && ::inotify_add_watch(fd, QFile::encodeName(*path).constData(),
                                       IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB) < 0)
        FileDescriptor::close(fd);
    if (fd < 0) {
        auto sleeping = clock.sleep(timeout, stop);
        co_await sleeping;
        co_return;
    }
    CancelToken changed;
    auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated,
                     [notifier = notifier.get(), changed]() mutable {
                         notifier->setEnabled(false);
                         changed.cancel();
                     });
    // A stopped owner ends the wait at once instead of leaving it to the timeout.
    const int link = stop.onCancel([changed]() mutable { changed.cancel(); });
    auto sleeping = clock.sleep(timeout, changed);
    co_await sleeping;
    stop.removeCallback(link);
    // The notifier goes before its descriptor, so a reused number starts clean.
    notifier.reset();
    FileDescriptor::close(fd);
}

} // namespace vantle
