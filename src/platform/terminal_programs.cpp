#include "platform/terminal_programs.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace vantle::TerminalPrograms {

namespace {

QMutex mutex;
QString osascriptOverride;
QString kittyOverride;

} // namespace

QString osascript() {
    QMutexLocker lock(&mutex);
    return osascriptOverride.isEmpty() ? QStringLiteral("/usr/bin/osascript") : osascriptOverride;
}

QString kitty() {
    {
        QMutexLocker lock(&mutex);
        if (!kittyOverride.isEmpty())
            return QFileInfo(kittyOverride).isFile() ? kittyOverride : QString();
    }
    for (const char* path : {"/opt/homebrew/bin/kitty", "/usr/local/bin/kitty", "/usr/bin/kitty"}) {
        if (QFileInfo(QString::fromLatin1(path)).isFile())
            return QString::fromLatin1(path);
    }
    return {};
}

void setOsascript(const QString& path) {
    QMutexLocker lock(&mutex);
    osascriptOverride = path;
}

void setKitty(const QString& path) {
    QMutexLocker lock(&mutex);
    kittyOverride = path;
}

} // namespace vantle::TerminalPrograms
