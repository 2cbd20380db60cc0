#include "services/user_files.h"

#include "platform/bounded_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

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
    const bool existed = QFileInfo::exists(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    if (!existed) {
        // The temporary file becomes the file: give it its mode before it shows.
        if (::fchmod(file.handle(), mode_t(newFileMode)) != 0) {
            file.cancelWriting();
            return false;
        }
    }
    return file.commit();
}

bool makeFolder(const QString& path) {
    return QDir().mkpath(path);
}

} // namespace vantle
