#include "services/user_files.h"

#include "platform/atomic_file.h"
#include "platform/bounded_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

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

UserFileWrite writeUserFile(const QString& path, const QByteArray& bytes, int newFileMode) {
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
    return writeUserOwnedFile(target, bytes, newFileMode);
}

QString userFileProblem(UserFileWrite result, const QString& path, const QString& shown) {
    const QString head = QStringLiteral("Could not update %1").arg(shown);
    switch (result) {
    case UserFileWrite::written: return {};
    case UserFileWrite::notWritable: return head + QStringLiteral(": it is not writable by you");
    case UserFileWrite::interrupted: {
        const QString backup = inPlaceBackupPath(QFileInfo(path).fileName());
        return head + QStringLiteral(": an earlier update was cut short and left its copy as it "
                                     "was in %1 beside it; remove that copy to allow updates")
                          .arg(backup);
    }
    case UserFileWrite::failed: break;
    }
    return head;
}

void reportUserFileWrite(InstallReport& report, UserFileWrite result, const QString& path,
                         const QString& shown) {
    if (result != UserFileWrite::written)
        report.fail(userFileProblem(result, path, shown));
    else
        report.wrote(shown);
}

bool makeFolder(const QString& path) {
    return QDir().mkpath(path);
}

} // namespace vantle
