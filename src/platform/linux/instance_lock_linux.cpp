#include "platform/instance_lock.h"

#include "platform/file_descriptor.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

namespace {

std::optional<qint64> readHolderPid(int fd) {
    char buffer[32] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer - 1, 0);
    if (n <= 0)
        return std::nullopt;
    bool ok = false;
    const qint64 pid = QByteArray(buffer, int(n)).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? std::optional<qint64>(pid) : std::nullopt;
}

} // namespace

QString InstanceLock::socketFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat info {};
    // A shared or foreign folder would let another user plant or take the socket.
    const bool own =
        !runtime.isEmpty() && ::stat(QFile::encodeName(runtime).constData(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
    return own ? runtime : folder();
}

InstanceLock::~InstanceLock() {
    // Closing the descriptor releases the lock; the file stays for the next start.
    FileDescriptor::close(fd_);
}

InstanceLock::Result InstanceLock::acquire(const QString& path) {
    Result result;
    if (fd_ >= 0) {
        result.outcome = Outcome::acquired;
        return result;
    }
    // Close-on-exec: children (tmux, ptw) must not keep the lock after we end.
    // A planted link is not followed and a planted fifo does not block us.
    int fd = ::open(QFile::encodeName(path).constData(),
                    O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == ELOOP) {
            result.outcome = Outcome::unsafe;
            result.error = QStringLiteral("it is a symbolic link");
        } else if (errno == EISDIR || errno == ENXIO) {
            result.outcome = Outcome::unsafe;
            result.error = QStringLiteral("it is not a regular file");
        } else {
            result.error = QString::fromLocal8Bit(std::strerror(errno));
        }
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        result.outcome = Outcome::unsafe;
        result.error = S_ISREG(info.st_mode) ? QStringLiteral("it belongs to another user")
                                             : QStringLiteral("it is not a regular file");
        FileDescriptor::close(fd);
        return result;
    }
    int locked = -1;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK) {
            result.outcome = Outcome::heldByOther;
            result.holder = readHolderPid(fd);
        } else {
            result.error = QString::fromLocal8Bit(std::strerror(errno));
        }
        FileDescriptor::close(fd);
        return result;
    }
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t written = ::pwrite(fd, pid.constData(), size_t(pid.size()), 0);
    fd_ = fd;
    result.outcome = Outcome::acquired;
    return result;
}

} // namespace vantle
