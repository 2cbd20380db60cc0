#pragma once

#include "platform/file_stamp.h"

#include <sys/stat.h>

namespace vantle {

inline qint64 nanosecondsOf(const timespec& time) {
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

inline FileStamp stampOf(const struct stat& info) {
    return {{quint64(info.st_dev), quint64(info.st_ino)},
            nanosecondsOf(info.st_mtim),
            nanosecondsOf(info.st_ctim),
            qint64(info.st_size)};
}

} // namespace vantle
