#include "appinfo/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

} // namespace

QString homeDirectory() {
    const QString home = qEnvironmentVariable("HOME");
    return home.isEmpty() ? QDir::homePath() : QDir::cleanPath(home);
}

std::optional<QString> homeProblem() {
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty())
        return QStringLiteral("HOME is unset");
    if (!QDir::isAbsolutePath(home))
        return QStringLiteral("HOME (%1) is not an absolute path").arg(home);
    const QFileInfo info(home);
    if (!info.exists())
        return QStringLiteral("HOME (%1) does not exist").arg(home);
    if (!info.isDir())
        return QStringLiteral("HOME (%1) is not a folder").arg(home);
    return std::nullopt;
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

QString lockDirectory() {
    const QString support = supportDirectory();
    ensureDirectory(support);
    return support;
}

QString secretsDirectory() {
    return supportDirectory() + QStringLiteral("/secrets");
}

QList<FolderProblem> foreignFolders() {
    QList<FolderProblem> found;
    // Each folder read from or written to: a folder inside another is
    // checked too, as another user may own it or open it whatever its parent.
    const QString folders[] = {supportDirectory(),      secretsDirectory(),
                               configDirectory(),       vantleDirectory(),
                               vantleBinDirectory(),    vantleSessionsDirectory(),
                               vantleEventsDirectory(), legacySessionsDirectory()};
    for (const QString& folder : folders) {
        if (!QFileInfo::exists(folder) && !QFileInfo(folder).isSymLink())
            continue;
        if (auto problem = foreignFolderProblem(folder))
            found.append({folder, *problem});
    }
    return found;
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
    for (const QString& folder : folders)
        closeToOthers(folder);
}

} // namespace vantle::AppPaths
