#include "platform/file_stamp.h"

#include "platform/linux/stat_stamp.h"

#include <QFile>

namespace vantle {

std::optional<FileStamp> fileStamp(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return stampOf(info);
}

} // namespace vantle
