#include "platform/bounded_file.h"

#include "platform/file_descriptor.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace vantle {

namespace {

enum class Window { whole, head, tail };

using Status = BoundedRead::Status;

Status statusOfOpenError(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return Status::missing;
    case ELOOP: // O_NOFOLLOW met a symbolic link
    case ENXIO: // a socket
    case EISDIR: return Status::notRegularFile;
    default: return Status::unreadable;
    }
}

// Reads from an already opened descriptor, which it closes.
BoundedRead readOpened(int fd, qint64 maxBytes, Window window) {
    BoundedRead result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        FileDescriptor::close(fd);
        result.status = Status::unreadable;
        return result;
    }
    if (!S_ISREG(info.st_mode)) {
        FileDescriptor::close(fd);
        result.status = Status::notRegularFile;
        return result;
    }
    result.fileSize = info.st_size;
    maxBytes = qMax<qint64>(0, maxBytes);
    if (window == Window::whole && info.st_size > maxBytes) {
        FileDescriptor::close(fd);
        result.status = Status::tooLarge;
        return result;
    }
    qint64 start = 0;
    if (window == Window::tail && info.st_size > maxBytes)
        start = info.st_size - maxBytes;
    result.offset = start;

    // The file may grow while it is read; never take more than the cap.
    const qint64 want = qMin(maxBytes, qMax<qint64>(0, info.st_size - start));
    result.bytes.resize(want);
    const qint64 got = FileDescriptor::readAt(fd, result.bytes.data(), want, start);
    FileDescriptor::close(fd);
    if (got < 0)
        return BoundedRead{Status::unreadable, {}, 0, info.st_size};
    result.bytes.truncate(got);
    result.status = Status::ok;
    return result;
}

BoundedRead readPath(const QString& path, qint64 maxBytes, Window window) {
    if (path.isEmpty())
        return BoundedRead{Status::missing, {}, 0, 0};
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK: opening a FIFO without a writer must not hang.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return BoundedRead{statusOfOpenError(errno), {}, 0, 0};
    return readOpened(fd, maxBytes, window);
}

} // namespace

BoundedRead readBoundedFile(const QString& path, qint64 maxBytes) {
    return readPath(path, maxBytes, Window::whole);
}

BoundedRead readBoundedFileHead(const QString& path, qint64 maxBytes) {
    return readPath(path, maxBytes, Window::head);
}

BoundedRead readBoundedFileTail(const QString& path, qint64 maxBytes) {
    return readPath(path, maxBytes, Window::tail);
}

BoundedRead readBoundedFileInFolder(const QString& folder, const QString& name, qint64 maxBytes) {
    const QStringList parts = name.split(QLatin1Char('/'));
    for (const QString& part : parts) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return BoundedRead{Status::notRegularFile, {}, 0, 0};
    }
    if (folder.isEmpty())
        return BoundedRead{Status::missing, {}, 0, 0};

    int dir = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return BoundedRead{statusOfOpenError(errno), {}, 0, 0};
    // Every component below the folder is opened without following a link.
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        const int next = ::openat(dir, QFile::encodeName(parts[i]).constData(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // With O_DIRECTORY a link reads as "not a folder": tell it from a gap.
            struct stat info {};
            const bool exists = ::fstatat(dir, QFile::encodeName(parts[i]).constData(), &info,
                                          AT_SYMLINK_NOFOLLOW) == 0;
            const Status status = exists ? Status::notRegularFile : statusOfOpenError(errno);
            FileDescriptor::close(dir);
            return BoundedRead{status, {}, 0, 0};
        }
        FileDescriptor::close(dir);
        dir = next;
    }
    const int fd = ::openat(dir, QFile::encodeName(parts.last()).constData(),
                            O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    const int error = errno;
    FileDescriptor::close(dir);
    if (fd < 0)
        return BoundedRead{statusOfOpenError(error), {}, 0, 0};
    return readOpened(fd, maxBytes, Window::whole);
}

} // namespace vantle
