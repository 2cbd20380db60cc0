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

// The pid on the first line, and what follows it.
void readHolder(int fd, InstanceLock::Result& result) {
    char buffer[32 + InstanceLock::kNoteLimit] = {};
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, 0);
    if (n <= 0)
        return;
    const QByteArray text(buffer, qsizetype(n));
    const qsizetype end = text.indexOf('\n');
    bool ok = false;
    const qint64 pid = text.left(end < 0 ? text.size() : end).trimmed().toLongLong(&ok);
    if (ok && pid > 0)
        result.holder = pid;
    if (end >= 0)
        result.holderNote = text.mid(end + 1, InstanceLock::kNoteLimit);
}

// flock without waiting for the lock, tried again when a signal interrupts it.
int lockAtOnce(int fd, int operation) {
    int locked = -1;
    do
        locked = ::flock(fd, operation | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked;
}

} // namespace

QString InstanceLock::socketFolder(const QString& fallback) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat info {};
    // A shared or foreign folder would let another user plant or take the socket.
    const bool own =
        !runtime.isEmpty() && ::stat(QFile::encodeName(runtime).constData(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
    return own ? runtime : fallback;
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
    if (lockAtOnce(fd, LOCK_EX) != 0) {
        if (errno == EWOULDBLOCK) {
            result.outcome = Outcome::heldByOther;
            readHolder(fd, result);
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

InstanceLock::Result InstanceLock::inspect(const QString& path) {
    Result result;
    int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.outcome = errno == ELOOP ? Outcome::unsafe : Outcome::failed;
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        result.outcome = Outcome::unsafe;
        result.error = QStringLiteral("it is no file of this user's");
        FileDescriptor::close(fd);
        return result;
    }
    // A shared lock is granted only while nobody holds the exclusive one.
    result.outcome = lockAtOnce(fd, LOCK_SH) == 0 ? Outcome::acquired : Outcome::heldByOther;
    readHolder(fd, result);
    FileDescriptor::close(fd); // lets the shared lock go
    return result;
}

bool InstanceLock::describe(const QByteArray& note) {
    if (fd_ < 0)
        return false;
    // Longer than a reader takes, it would be cut mid-line.
    const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n' + note.left(kNoteLimit);
    // Grown first, then cut: a reader between the two sees the pid all the time.
    const ssize_t written = ::pwrite(fd_, text.constData(), size_t(text.size()), 0);
    return written == ssize_t(text.size()) && ::ftruncate(fd_, off_t(text.size())) == 0;
}

} // namespace vantle
