#include "terminals/terminal_programs.h"

#include "appinfo/osascript_path.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace vantle::TerminalPrograms {

namespace {

QMutex programsMutex;
QString kittyOverride;

} // namespace

QString osascript() {
    const QString path = Osascript::programPath();
    const QFileInfo program(path);
    return program.isFile() && program.isExecutable() ? path : QString();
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
