#include "platform/opened_file.h"

#include "platform/file_descriptor.h"
#include "platform/linux/stat_stamp.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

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
    const qint64 got = FileDescriptor::readAt(fd_, bytes.data(), length, offset);
    if (got < 0)
        return std::nullopt;
    bytes.truncate(got);
    return bytes;
}

} // namespace vantle
