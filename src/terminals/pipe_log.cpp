#include "terminals/pipe_log.h"

#include "terminals/tmux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace vantle {

std::optional<PipeLog> PipeLog::create(const QUuid& sessionID) {
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/vantle-XXXXXX"));
    if (!folder.isValid())
        return std::nullopt;
    folder.setAutoRemove(false);
    const QString path = folder.filePath(
        QStringLiteral("vantle-%1.log").arg(sessionID.toString(QUuid::WithoutBraces).toUpper()));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        QDir(folder.path()).removeRecursively();
        return std::nullopt;
    }
    return PipeLog(folder.path(), path);
}

QString PipeLog::pipeCommand() const {
    return QStringLiteral("cat >> ") + Tmux::shellQuoted(path_);
}

void PipeLog::remove(const QString& path) {
    QFile::remove(path);
    QDir().rmdir(QFileInfo(path).path());
}

} // namespace vantle
