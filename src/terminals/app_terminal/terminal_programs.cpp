#include "terminals/app_terminal/terminal_programs.h"

#include "appinfo/osascript_path.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace vantle::TerminalPrograms {

namespace {

QMutex programsMutex;
QString kittyOverride;
// The runner path the setting last named (never empty) and what it gave.
QString runnerNamed;
QString runnerFound;

} // namespace

QString osascript() {
    // Every app-terminal screen read asks. The setting is followed at each
    // ask (its file is read again only when its stamp moves); the runner's
    // file is looked at only when the path named changes.
    const QString path = Osascript::programPath();
    {
        QMutexLocker lock(&programsMutex);
        if (path == runnerNamed)
            return runnerFound;
    }
    const QFileInfo program(path);
    const QString found = program.isFile() && program.isExecutable() ? path : QString();
    QMutexLocker lock(&programsMutex);
    runnerNamed = path;
    runnerFound = found;
    return found;
}

QString kitty() {
    {
        QMutexLocker lock(&programsMutex);
        if (!kittyOverride.isEmpty())
            return QFileInfo(kittyOverride).isFile() ? kittyOverride : QString();
    }
    for (const char* path : {"/opt/homebrew/bin/kitty", "/usr/local/bin/kitty", "/usr/bin/kitty"}) {
        if (QFileInfo(QString::fromLatin1(path)).isFile())
            return QString::fromLatin1(path);
    }
    return {};
}

void setKitty(const QString& path) {
    QMutexLocker lock(&programsMutex);
    kittyOverride = path;
}

} // namespace vantle::TerminalPrograms
