#include "platform/file_stamp.h"

#include "platform/linux/stat_stamp.h"

#include <QFile>

#include <time.h>

namespace vantle {

std::optional<FileStamp> fileStamp(const QString& path) {
    struct stat info {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return stampOf(info);
}

qint64 fileTimeNowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

} // namespace vantle
