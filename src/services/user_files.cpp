#include "services/user_files.h"

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

namespace vantle {

QString sha256Hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

QString sha256Hex(const QString& text) {
    return sha256Hex(text.toUtf8());
}

std::optional<QByteArray> readUserFile(const QString& path, qint64 maxBytes) {
    BoundedRead read = readBoundedFile(path, maxBytes);
    if (!read.ok())
        return std::nullopt;
    return std::move(read.bytes);
}

bool writeUserFile(const QString& path, const QByteArray& bytes, int newFileMode) {
    // Not QSaveFile: its commit reports success when the buffered bytes could
    // not be written (a full disk), and the user's file is then replaced by a
    // truncated one. The platform writer checks every write, sync and close.
    const QFileInfo info(path);
    QString target = path;
    if (info.isSymLink()) {
        target = info.canonicalFilePath();
        if (target.isEmpty())
            target = info.symLinkTarget(); // a dangling link: its file is made
    }
    struct stat existing {};
    const bool existed = ::stat(QFile::encodeName(target).constData(), &existing) == 0;
    return writeFileAtomically(target, bytes, existed ? int(existing.st_mode & 0777) : newFileMode);
}

bool makeFolder(const QString& path) {
    return QDir().mkpath(path);
}

} // namespace vantle
