#include "platform/atomic_file.h"

#include "platform/file_descriptor.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace vantle {

namespace {

bool writeEverything(int fd, const QByteArray& data, off_t at) {
    const char* cursor = data.constData();
    qint64 left = data.size();
    while (left > 0) {
        const ssize_t written = ::pwrite(fd, cursor, static_cast<size_t>(left), at);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        cursor += written;
        left -= written;
        at += written;
    }
    return true;
}

// Whether the file's owner, group and mode let this user write it; root's
// power to write anything does not count, since the file is not its own.
bool writableByOwnerAndMode(const struct stat& info) {
    if (info.st_uid == ::geteuid())
        return info.st_mode & S_IWUSR;
    bool inGroup = info.st_gid == ::getegid();
    if (!inGroup) {
        const int count = ::getgroups(0, nullptr);
        std::vector<gid_t> groups(size_t(std::max(count, 0)));
        const int got = count > 0 ? ::getgroups(count, groups.data()) : 0;
        for (int i = 0; i < got && !inGroup; ++i)
            inGroup = groups[size_t(i)] == info.st_gid;
    }
    return info.st_mode & (inGroup ? S_IWGRP : S_IWOTH);
}

std::optional<QByteArray> readDescriptor(int fd) {
    constexpr qint64 kStep = 64 * 1024;
    QByteArray data;
    for (;;) {
        const qint64 have = data.size();
        data.resize(have + kStep);
        const qint64 n = FileDescriptor::readAt(fd, data.data() + have, kStep, have);
        if (n < 0)
            return std::nullopt;
        data.resize(have + n);
        if (n < kStep)
            return data;
    }
}

bool putContent(int fd, const QByteArray& data) {
    return writeEverything(fd, data, 0) && ::ftruncate(fd, off_t(data.size())) == 0 &&
           ::fsync(fd) == 0;
}

UserFileWrite writeInPlace(const QString& path, const struct stat& before, const QByteArray& data) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return UserFileWrite::failed;
    struct stat opened {};
    const std::optional<QByteArray> old =
        ::fstat(fd, &opened) == 0 && opened.st_ino == before.st_ino &&
                opened.st_dev == before.st_dev && S_ISREG(opened.st_mode)
            ? readDescriptor(fd)
            : std::nullopt;
    // The copy is the user's file as it was: found after a crash, it is
    // what the user gets back, and it keeps later writes from going on.
    const QString backup = inPlaceBackupPath(path);
    if (!old || !writeFileAtomically(backup, *old, 0600)) {
        ::close(fd);
        return UserFileWrite::failed;
    }
    bool ok = putContent(fd, data);
    // A write cut short (a full disk) puts the old bytes back, which fit.
    const bool restored = ok || putContent(fd, *old);
    ok = ::close(fd) == 0 && ok;
    if (ok || restored)
        ::unlink(QFile::encodeName(backup).constData());
    return ok ? UserFileWrite::written : UserFileWrite::failed;
}

} // namespace

QString inPlaceBackupPath(const QString& path) {
    return path + QStringLiteral(".vantle-backup");
}

UserFileWrite writeUserOwnedFile(const QString& path, const QByteArray& data, int newFileMode) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (errno != ENOENT)
            return UserFileWrite::failed;
        return writeFileAtomically(path, data, newFileMode) ? UserFileWrite::written
                                                            : UserFileWrite::failed;
    }
    if (!S_ISREG(info.st_mode))
        return UserFileWrite::failed;
    if (!writableByOwnerAndMode(info))
        return UserFileWrite::notWritable;
    if (QFileInfo::exists(inPlaceBackupPath(path)) ||
        QFileInfo(inPlaceBackupPath(path)).isSymLink())
        return UserFileWrite::interrupted;
    // A new file would cut the other links, be this user's in this user's
    // group, and lack the old one's extended attributes.
    if (info.st_nlink > 1 || info.st_uid != ::geteuid() || info.st_gid != ::getegid() ||
        ::llistxattr(QFile::encodeName(path).constData(), nullptr, 0) > 0)
        return writeInPlace(path, info, data);
    return writeFileAtomically(path, data, int(info.st_mode & 07777)) ? UserFileWrite::written
                                                                      : UserFileWrite::failed;
}

bool renameOver(const QString& path, const QString& newPath) {
    return ::rename(QFile::encodeName(path).constData(), QFile::encodeName(newPath).constData()) ==
           0;
}

bool moveAside(const QString& path, const QString& newPath) {
    return ::renameat2(AT_FDCWD, QFile::encodeName(path).constData(), AT_FDCWD,
                       QFile::encodeName(newPath).constData(), RENAME_NOREPLACE) == 0;
}

bool writeFileAtomically(const QString& path, const QByteArray& data, int mode) {
    const QFileInfo info(path);
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = ::mkstemp(tmpl.data()); // created with mode 0600
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    ok = ok && writeEverything(fd, data, 0);
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmpl.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}

namespace {

// At most `limit` bytes of an opened file; nothing when it holds more.
// Reads what the file holds, not a buffer of the limit: that keeps its
// capacity after a short read (a memo of small files held the limit for
// each), and under the agent's high mmap threshold a buffer of many MiB
// comes from the heap and leaves it fragmented.
FileRead readOpened(QFile& file, qint64 limit, FileRead result) {
    constexpr qint64 kStep = 64 * 1024;
    // A regular file shows its size and a short read is its end; /proc files
    // show 0 and give a page at a time.
    const qint64 size = file.size();
    qint64 step = size > 0 ? std::min(size, limit) + 1 : kStep;
    QByteArray data;
    while (data.size() <= limit) {
        const qint64 have = data.size();
        const qint64 want = std::min(step, limit + 1 - have);
        data.resize(have + want);
        const qint64 got = file.read(data.data() + have, want);
        data.resize(have + std::max<qint64>(got, 0));
        if (got <= 0 || (size > 0 && got < want))
            break;
        step = kStep;
    }
    if (data.size() > limit || file.error() != QFileDevice::NoError)
        return result;
    data.squeeze();
    result.data = std::move(data);
    result.ok = true;
    return result;
}

} // namespace

FileRead readWholeFile(const QString& path, qint64 limit) {
    FileRead result;
    QFile file(path);
    if (!file.exists()) {
        result.missing = true;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly))
        return result;
    return readOpened(file, limit, std::move(result));
}

FileRead readOwnFile(const QString& path, qint64 limit) {
    FileRead result;
    // Non-blocking: a FIFO planted at the path must not stall the open.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        result.missing = errno == ENOENT;
        result.foreign = errno == ELOOP;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        result.foreign = true;
        ::close(fd);
        return result;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return result;
    }
    return readOpened(file, limit, std::move(result));
}

} // namespace vantle
