#include "platform/process_open_files.h"

#include "platform/atomic_file.h"
#include "systemtext/kernel_text.h"

#include <QFile>
#include <QSet>

#include <dirent.h>
#include <unistd.h>

#include <memory>

namespace vantle {

namespace {

// Where each of the process's descriptors points, as the kernel names it.
std::optional<QList<QByteArray>> descriptorTargets(qint32 pid) {
    if (pid <= 0)
        return std::nullopt;
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
    if (!dir)
        return std::nullopt;
    QList<QByteArray> targets;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = folder + '/' + entry->d_name;
        char target[4096];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        if (length > 0 && length < ssize_t(sizeof target))
            targets.append(QByteArray(target, length));
    }
    return targets;
}

} // namespace

std::optional<QStringList> processOpenFiles(qint32 pid) {
    const std::optional<QList<QByteArray>> targets = descriptorTargets(pid);
    if (!targets)
        return std::nullopt;
    QStringList paths;
    for (const QByteArray& path : *targets) {
        // Sockets, pipes and anonymous files name no path.
        if (!path.startsWith('/') || path.endsWith(" (deleted)"))
            continue;
        paths.append(QFile::decodeName(path));
    }
    return paths;
}

QStringList listeningUnixSockets(qint32 pid) {
    QSet<quint64> inodes;
    for (const QByteArray& target : descriptorTargets(pid).value_or(QList<QByteArray>())) {
        if (const std::optional<quint64> inode = KernelText::socketInode(target))
            inodes.insert(*inode);
    }
    if (inodes.isEmpty())
        return {};
    // Bounded: a machine with very many sockets gives a long table.
    const FileRead table = readWholeFile(QStringLiteral("/proc/net/unix"), 16 * 1024 * 1024);
    return table.ok ? KernelText::parseListeningUnixSockets(table.data, inodes) : QStringList();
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
