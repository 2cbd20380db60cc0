#include "platform/file_entry.h"

#include <QFile>

#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

std::optional<FileEntry> FileEntry::at(const QString& path, Links links) {
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    const int result = links == Links::followed ? ::stat(name.constData(), &info)
                                                : ::lstat(name.constData(), &info);
    if (result != 0)
        return std::nullopt;
    FileEntry entry;
    entry.kind = S_ISREG(info.st_mode)    ? Kind::regularFile
                 : S_ISDIR(info.st_mode)  ? Kind::folder
                 : S_ISSOCK(info.st_mode) ? Kind::socket
                                          : Kind::other;
    entry.permissions = info.st_mode & 07777;
    entry.ownedByRoot = info.st_uid == 0;
    entry.ownedByUser = info.st_uid == ::geteuid();
    return entry;
}

uint currentUserId() {
    return uint(::getuid());
}

} // namespace vantle
