#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

namespace vantle {

// A record of the user's private cloud database: its type, its name in a
// zone, and its fields (texts and dates).
struct CloudRecord {
    QString type;
    QString zone;
    QString name;
    QMap<QString, QVariant> fields;
};

// The user's private cloud database in one container. Main thread only.
class CloudDatabase {
public:
    enum class AccountStatus {
        available,
        noAccount,
        restricted,
        couldNotDetermine,
        temporarilyUnavailable
    };

    virtual ~CloudDatabase() = default;

    // False where the system has no such database: nothing asked of it can
    // succeed, so nothing should be started to ask.
    virtual bool available() const { return true; }

    // Nullopt when the question itself failed.
    virtual QCoro::Task<std::optional<AccountStatus>> accountStatus() = 0;
    virtual QCoro::Task<bool> saveZone(QString zone) = 0;
    // Nullopt for a missing record and for any failure alike.
    virtual QCoro::Task<std::optional<CloudRecord>> fetch(QString zone, QString name) = 0;
    virtual QCoro::Task<bool> save(CloudRecord record) = 0;

    // Linux has no such service: every account reads as absent.
    static std::unique_ptr<CloudDatabase> createDefault(const QString& container);
};

// A database held in memory, for tests; `calls` lists the operations in order.
class MemoryCloudDatabase final : public CloudDatabase {
public:
    QCoro::Task<std::optional<AccountStatus>> accountStatus() override;
    QCoro::Task<bool> saveZone(QString zone) override;
    QCoro::Task<std::optional<CloudRecord>> fetch(QString zone, QString name) override;
    QCoro::Task<bool> save(CloudRecord record) override;

    std::optional<AccountStatus> status = AccountStatus::available;
    bool failFetch = false;
    QStringList zones;
    QMap<QString, CloudRecord> records; // by zone + "/" + name
    QStringList calls;
};

} // namespace vantle
