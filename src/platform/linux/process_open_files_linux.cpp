#include "platform/process_open_files.h"

#include <QFile>

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace vantle {

std::optional<QStringList> processOpenFiles(qint32 pid) {
    if (pid <= 0)
        return std::nullopt;
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
    if (!dir)
        return std::nullopt;
    QStringList paths;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = folder + '/' + entry->d_name;
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        // Sockets, pipes and anonymous files name no path.
        if (length <= 0 || length == ssize_t(sizeof target) || target[0] != '/')
            continue;
        QByteArray path(target, length);
        if (path.endsWith(" (deleted)"))
            continue;
        paths.append(QFile::decodeName(path));
    }
    return paths;
}

} // namespace vantle
