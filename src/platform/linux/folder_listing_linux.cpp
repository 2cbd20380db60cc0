#include "platform/folder_listing.h"

#include "platform/linux/stat_stamp.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

namespace vantle {

QList<FolderEntry> listFolder(const QString& path, std::string_view nameEnd) {
    QList<FolderEntry> entries;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(QFile::encodeName(path).constData()),
                                                     ::closedir);
    if (!folder)
        return entries;
    const int descriptor = ::dirfd(folder.get());
    while (const dirent* entry = ::readdir(folder.get())) {
        const std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !name.ends_with(nameEnd))
            continue;
        struct stat info {};
        if (::fstatat(descriptor, entry->d_name, &info, 0) != 0)
            continue;
        entries.append({QFile::decodeName(entry->d_name), S_ISREG(info.st_mode),
                        S_ISDIR(info.st_mode),
                        qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000,
                        qint64(info.st_size), stampOf(info)});
    }
    return entries;
}

} // namespace vantle
