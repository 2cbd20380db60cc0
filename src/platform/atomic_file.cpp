#include "platform/atomic_file.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

bool writeFileAtomically(const QString& path, const QByteArray& data, int mode) {
    const QFileInfo info(path);
    QByteArray tmpl = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = ::mkstemp(tmpl.data()); // created with mode 0600
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    const char* cursor = data.constData();
    qint64 left = data.size();
    while (ok && left > 0) {
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        cursor += written;
        left -= written;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok)
        ok = ::rename(tmpl.constData(), QFile::encodeName(path).constData()) == 0;
    if (!ok)
        ::unlink(tmpl.constData());
    return ok;
}

FileRead readWholeFile(const QString& path, qint64 limit) {
    FileRead result;
    QFile file(path);
    if (!file.exists()) {
        result.missing = true;
        return result;
    }
    if (!file.open(QIODevice::ReadOnly))
        return result;
    result.data = file.read(limit + 1);
    if (result.data.size() > limit || file.error() != QFileDevice::NoError) {
        result.data.clear();
        return result;
    }
    result.ok = true;
    return result;
}

FileRead readOwnFile(const QString& path, qint64 limit) {
    FileRead result;
    // Non-blocking: a FIFO planted at the path must not stall the open.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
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
    result.data = file.read(limit + 1);
    if (result.data.size() > limit || file.error() != QFileDevice::NoError) {
        result.data.clear();
        return result;
    }
    result.ok = true;
    return result;
}

} // namespace vantle
