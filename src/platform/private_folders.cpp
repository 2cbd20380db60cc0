#include "platform/private_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vantle::PrivateFolders {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFileDevice::Permissions kOthersAnyAccess = QFile::ReadGroup | QFile::WriteGroup |
                                                      QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::WriteOther | QFile::ExeOther;

bool ownedByUser(const QFileInfo& info) {
    return info.ownerId() == uint(::geteuid());
}

} // namespace

bool ensureDirectory(const QString& path) {
    // Made one by one: mkpath would give the parents the umask's mode.
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    for (QString at = folder; !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    for (const QString& created : std::as_const(missing)) {
        if (!QDir().mkdir(created, kOwnerOnly) && !QFileInfo(created).isDir())
            return false;
    }
    // Another user's folder is never made ours, nor touched.
    return ownedByUser(QFileInfo(folder)) && QFile::setPermissions(folder, kOwnerOnly);
}

std::optional<QString> foreignFolderProblem(const QString& path) {
    const QFileInfo info(path);
    if (!info.isDir())
        return QStringLiteral("it is not a folder");
    if (!ownedByUser(info))
        return QStringLiteral("it belongs to another user");
    if (info.permissions() & (QFile::WriteGroup | QFile::WriteOther))
        return QStringLiteral("other users may write to it");
    return std::nullopt;
}

std::optional<QString> writeProblem(const QString& folder) {
    QString at = QDir::cleanPath(QDir(folder).absolutePath());
    while (!QFileInfo::exists(at)) {
        const QString parent = QFileInfo(at).path();
        if (parent == at)
            break;
        at = parent;
    }
    if (::access(QFile::encodeName(at).constData(), W_OK | X_OK) == 0)
        return std::nullopt;
    return QString::fromLocal8Bit(std::strerror(errno));
}

void closeToOthers(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink() && ownedByUser(info) &&
        (info.permissions() & kOthersAnyAccess))
        QFile::setPermissions(path, kOwnerOnly);
}

} // namespace vantle::PrivateFolders
