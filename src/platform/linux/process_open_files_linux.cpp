#include "platform/process_open_files.h"

#include "platform/atomic_file.h"
#include "platform/linux/kernel_text.h"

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

std::optional<QStringList> processTreeOpenFiles(qint32 pid) {
    // A build's hundreds of compilers under an agent are not walked.
    constexpr int kMostProcesses = 32;
    std::optional<QStringList> paths = processOpenFiles(pid);
    if (!paths)
        return std::nullopt;
    QList<qint32> pending{pid};
    for (int visited = 0; !pending.isEmpty() && visited < kMostProcesses; ++visited) {
        const qint32 next = pending.takeFirst();
        if (next != pid) {
            if (const auto files = processOpenFiles(next))
                *paths += *files;
        }
        // Launchers start their child from their main thread; /proc files
        // report a size of 0, so the read is bounded instead.
        const FileRead children =
            readWholeFile(QStringLiteral("/proc/%1/task/%1/children").arg(next), 64 * 1024);
        if (children.ok)
            pending += KernelText::parseProcessIds(children.data);
    }
    return paths;
}

} // namespace vantle
