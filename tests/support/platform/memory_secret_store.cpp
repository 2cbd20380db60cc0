#include "support/platform/memory_secret_store.h"

namespace vantle {

QCoro::Task<SecretLookup> MemorySecretStore::read(QString service, QString account) {
    SecretLookup lookup;
    if (failReads) {
        lookup.error = QStringLiteral("read failed");
        co_return lookup;
    }
    const QString key = service + "/" + account;
    if (!items.contains(key)) {
        lookup.status = SecretLookup::Status::notFound;
        co_return lookup;
    }
    lookup.status = SecretLookup::Status::found;
    lookup.data = items.value(key);
    co_return lookup;
}

QCoro::Task<bool> MemorySecretStore::write(QString service, QString account, QByteArray data) {
    if (failWrites)
        co_return false;
    items.insert(service + "/" + account, data);
    co_return true;
}

QCoro::Task<bool> MemorySecretStore::remove(QString service, QString account) {
    if (failWrites)
        co_return false;
    items.remove(service + "/" + account);
    co_return true;
}

} // namespace vantle
