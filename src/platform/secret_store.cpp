#include "platform/secret_store.h"

#include "platform/private_folders.h"
#include "platform/atomic_file.h"
#include "platform/platform_log.h"

#include <QDir>
#include <QFile>
#include <QUrl>

namespace vantle {

FileSecretStore::FileSecretStore(QString folder)
    : folder_(std::move(folder)) {}

QString FileSecretStore::itemPath(const QString& service, const QString& account) const {
    // Percent-encoding keeps every name a single, harmless file name.
    const QByteArray name = QUrl::toPercentEncoding(service + "|" + account, {}, ".");
    return folder_ + "/" + QString::fromLatin1(name);
}

SecretLookup FileSecretStore::readNow(const QString& service, const QString& account) const {
    SecretLookup lookup;
    const FileRead read = readOwnFile(itemPath(service, account), 1024 * 1024);
    if (read.missing) {
        lookup.status = SecretLookup::Status::notFound;
    } else if (!read.ok) {
        qCDebug(lcPlatform) << "a secret file could not be read";
        lookup.status = SecretLookup::Status::failed;
        lookup.error = QStringLiteral("could not read the secret file");
    } else {
        lookup.status = SecretLookup::Status::found;
        lookup.data = read.data;
    }
    return lookup;
}

bool FileSecretStore::writeNow(const QString& service, const QString& account,
                               const QByteArray& data) {
    if (!PrivateFolders::ensureDirectory(folder_))
        return false;
    return writeFileAtomically(itemPath(service, account), data, 0600);
}

bool FileSecretStore::removeNow(const QString& service, const QString& account) {
    const QString path = itemPath(service, account);
    return !QFile::exists(path) || QFile::remove(path);
}

namespace {
const QString kKeychainMarker = QStringLiteral(".keychain-holds-items");
} // namespace

bool FileSecretStore::keychainHeldItems() const {
    return QFile::exists(folder_ + "/" + kKeychainMarker);
}

void FileSecretStore::markKeychainHeldItems() {
    if (!keychainHeldItems() && PrivateFolders::ensureDirectory(folder_))
        writeFileAtomically(folder_ + "/" + kKeychainMarker, QByteArray(), 0600);
}

QCoro::Task<SecretLookup> FileSecretStore::read(QString service, QString account) {
    co_return readNow(service, account);
}

QCoro::Task<bool> FileSecretStore::write(QString service, QString account, QByteArray data) {
    co_return writeNow(service, account, data);
}

QCoro::Task<bool> FileSecretStore::remove(QString service, QString account) {
    co_return removeNow(service, account);
}

} // namespace vantle
