#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vantle::AppPaths {

namespace {

QString xdgFolder(const char* variable, const QString& fallbackUnderHome) {
    const QString value = qEnvironmentVariable(variable);
    // Relative values are invalid by the XDG rules and are ignored.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return homeDirectory() + "/" + fallbackUnderHome;
}

const QString kBundleId = QStringLiteral("app.vantle.agent");

constexpr QFileDevice::Permissions kOwnerOnly =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFileDevice::Permissions kOthersAnyAccess = QFile::ReadGroup | QFile::WriteGroup |
                                                      QFile::ExeGroup | QFile::ReadOther |
                                                      QFile::WriteOther | QFile::ExeOther;

bool ownedByUser(const QFileInfo& info) {
    return info.ownerId() == uint(::geteuid());
}

} // namespace

QString homeDirectory() {
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QDir::homePath() : QDir::cleanPath(home);
}

QString supportDirectory() {
    return xdgFolder("XDG_DATA_HOME", ".local/share") + "/" + kBundleId;
}
QString configDirectory() {
    return xdgFolder("XDG_CONFIG_HOME", ".config") + "/" + kBundleId;
}
QString userDefaultsFile() {
    return configDirectory() + "/defaults.json";
}

QString vantleDirectory() {
    return homeDirectory() + "/.vantle";
}
QString vantleBinDirectory() {
    return vantleDirectory() + "/bin";
}
QString vantleSessionsDirectory() {
    return vantleDirectory() + "/sessions";
}
QString vantleEventsDirectory() {
    return vantleDirectory() + "/events";
}
QString legacySessionsDirectory() {
    return homeDirectory() + "/.brannoc/sessions";
}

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

QList<FolderProblem> foreignFolders() {
    QList<FolderProblem> found;
    for (const QString& folder : {supportDirectory(), configDirectory(), vantleDirectory()}) {
        if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink())
            continue;
        if (auto problem = foreignFolderProblem(folder))
            found.append({folder, *problem});
    }
    return found;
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

void ensurePrivateFolders() {
    ensureDirectory(vantleEventsDirectory());
    // The settings folder too, so a user without the settings window can put
    // defaults.json there as the README says. Only when missing: a folder
    // the user linked elsewhere keeps its owner's mode.
    if (const QFileInfo config(configDirectory()); !config.exists() && !config.isSymLink())
        ensureDirectory(configDirectory());
    const QString folders[] = {vantleDirectory(), vantleBinDirectory(), vantleSessionsDirectory(),
                               supportDirectory(), configDirectory()};
    for (const QString& folder : folders) {
        // A link is the user's choice of place, not ours to change.
        const QFileInfo info(folder);
        if (info.isDir() && !info.isSymLink() && ownedByUser(info) &&
            (info.permissions() & kOthersAnyAccess))
            QFile::setPermissions(folder, kOwnerOnly);
    }
}

} // namespace vantle::AppPaths
