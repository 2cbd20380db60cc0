#pragma once

#include "platform/secret_store.h"

#include <QMap>

namespace vantle {

// In-memory store for tests, with switches to make reads or writes fail.
class MemorySecretStore final : public SecretStore {
public:
    QCoro::Task<SecretLookup> read(QString service, QString account) override;
    QCoro::Task<bool> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<bool> remove(QString service, QString account) override;

    bool failReads = false;
    bool failWrites = false;
    QMap<QString, QByteArray> items; // key: service + "/" + account
};

} // namespace vantle
