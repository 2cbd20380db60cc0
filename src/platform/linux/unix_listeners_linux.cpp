#include "platform/unix_listeners.h"

#include "platform/atomic_file.h"
#include "platform/linux/kernel_text.h"

#include <QSet>

#include <dirent.h>
#include <unistd.h>

#include <charconv>
#include <memory>

namespace vantle {

QStringList listeningUnixSockets(qint32 pid) {
    if (pid <= 0)
        return {};
    const QByteArray folder = "/proc/" + QByteArray::number(pid) + "/fd";
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.constData()), ::closedir);
    if (!dir)
        return {};
    QSet<quint64> inodes;
    while (const dirent* entry = ::readdir(dir.get())) {
        if (entry->d_name[0] == '.')
            continue;
        const QByteArray link = folder + '/' + entry->d_name;
        char target[64];
        const ssize_t length = ::readlink(link.constData(), target, sizeof target);
        const QByteArrayView text(target, length > 0 ? length : 0);
        if (!text.startsWith("socket:[") || !text.endsWith(']'))
            continue;
        const QByteArrayView digits = text.sliced(8, text.size() - 9);
        quint64 inode = 0;
        const auto [ptr, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), inode);
        if (error == std::errc() && ptr == digits.data() + digits.size())
            inodes.insert(inode);
    }
    if (inodes.isEmpty())
        return {};
    // Bounded: a machine with very many sockets gives a long table.
    const FileRead table = readWholeFile(QStringLiteral("/proc/net/unix"), 16 * 1024 * 1024);
    return table.ok ? KernelText::parseListeningUnixSockets(table.data, inodes) : QStringList();
}

} // namespace vantle
