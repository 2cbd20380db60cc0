#include "appinfo/cloud_database.h"

namespace vantle {

namespace {

// No cloud account exists for this system, so nothing is ever stored.
class UnavailableCloudDatabase final : public CloudDatabase {
public:
    bool available() const override { return false; }
    QCoro::Task<std::optional<AccountStatus>> accountStatus() override {
        co_return AccountStatus::noAccount;
    }
    QCoro::Task<bool> saveZone(QString) override { co_return false; }
    QCoro::Task<std::optional<CloudRecord>> fetch(QString, QString) override {
        co_return std::nullopt;
    }
    QCoro::Task<bool> save(CloudRecord) override { co_return false; }
};

} // namespace

std::unique_ptr<CloudDatabase> CloudDatabase::createDefault(const QString& /*container*/) {
    return std::make_unique<UnavailableCloudDatabase>();
}

} // namespace vantle
