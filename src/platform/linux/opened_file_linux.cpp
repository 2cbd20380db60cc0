#include "platform/opened_file.h"

#include "platform/file_descriptor.h"
#include "platform/linux/stat_stamp.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

std::optional<OpenedFile> OpenedFile::open(const QString& path) {
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray native = QFile::encodeName(path);
    int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        FileDescriptor::close(fd);
        return std::nullopt;
    }
    return OpenedFile(fd, stampOf(info));
}

OpenedFile::OpenedFile(OpenedFile&& other) noexcept : fd_(other.fd_), stamp_(other.stamp_) {
    other.fd_ = -1;
}

OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
        FileDescriptor::close(fd_);
        fd_ = other.fd_;
        stamp_ = other.stamp_;
        other.fd_ = -1;
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    FileDescriptor::close(fd_);
}

std::optional<QByteArray> OpenedFile::read(qint64 offset, qint64 length) const {
    if (fd_ < 0 || offset < 0 || length < 0)
        return std::nullopt;
    QByteArray bytes;
    bytes.resize(length);
    qint64 got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd_, bytes.data() + got, size_t(length - got), offset + got);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

} // namespace vantle
