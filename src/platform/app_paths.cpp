#include "platform/app_paths.h"

#include <QDir>
#include <QFile>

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
    if (!QDir().mkpath(path))
        return false;
    return QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace vantle::AppPaths
