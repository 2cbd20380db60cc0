#pragma once

#include "platform/secret_store.h"

#include <optional>

namespace vantle {

// The desktop's Secret Service through QtKeychain, with the file store behind
// it: used alone when no Secret Service answers on the session bus, and for an
// item whose keychain write failed.
class LinuxSecretStore final : public SecretStore {
public:
    explicit LinuxSecretStore(QString fileFolder);

    QCoro::Task<SecretLookup> read(QString service, QString account) override;
    QCoro::Task<bool> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<bool> remove(QString service, QString account) override;

private:
    QCoro::Task<bool> secretServiceAvailable();

    FileSecretStore files_;
    std::optional<bool> available_;
};

} // namespace vantle
