#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace vantle {

// A secret as the store answers a lookup. `failed` is never reported as
// `notFound`: callers must not replace a stored secret after a failed read.
struct SecretLookup {
    enum class Status { found, notFound, failed };
    Status status = Status::failed;
    QByteArray data;
    QString error;

    bool found() const { return status == Status::found; }
    bool notFound() const { return status == Status::notFound; }
};

// Secrets of the application (identity key, push key, cmux password), each an
// item named by service and account.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    virtual QCoro::Task<SecretLookup> read(QString service, QString account) = 0;
    virtual QCoro::Task<bool> write(QString service, QString account, QByteArray data) = 0;
    // True when the item is gone afterwards (also when it never existed).
    virtual QCoro::Task<bool> remove(QString service, QString account) = 0;

    // The store the application uses: the desktop's Secret Service when one
    // answers, else files of mode 0600 in `fileFolder` (mode 0700).
    static std::unique_ptr<SecretStore> createDefault(const QString& fileFolder);
};

// The fallback store: one file per item under `folder` (mode 0700), each file
// mode 0600, written atomically.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(QString folder);

    QCoro::Task<SecretLookup> read(QString service, QString account) override;
    QCoro::Task<bool> write(QString service, QString account, QByteArray data) override;
    QCoro::Task<bool> remove(QString service, QString account) override;

    SecretLookup readNow(const QString& service, const QString& account) const;
    bool writeNow(const QString& service, const QString& account, const QByteArray& data);
    bool removeNow(const QString& service, const QString& account);

    QString itemPath(const QString& service, const QString& account) const;
    QString folder() const { return folder_; }

    // Whether the desktop keychain ever took one of our items (recorded by a
    // marker file here), so that a failed keychain read may hide one.
    bool keychainHeldItems() const;
    void markKeychainHeldItems();

private:
    QString folder_;
};

} // namespace vantle
