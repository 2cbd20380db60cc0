// The device record's runs against a cloud database held in memory, and the
// Linux database, which has no account.
#include "services/device_record_publisher.h"

#include "runtime/clock.h"

#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace vantle::test;
using Status = CloudDatabase::AccountStatus;

class DeviceRecordPublisherTest : public TempHomeTest {
protected:
    DeviceRecordPublisher registry(std::shared_ptr<CloudDatabase> db) {
        return DeviceRecordPublisher(std::move(db), defaults,
                                     {[this] { return code; }, [this] { return name; },
                                      [] { return QStringLiteral("ThinkPad X1"); }});
    }

    ManualClock clock;
    ScopedClock useClock{clock};
    std::shared_ptr<UserDefaults> defaults =
        std::make_shared<UserDefaults>(home.file("defaults.json"));
    std::shared_ptr<MemoryCloudDatabase> database = std::make_shared<MemoryCloudDatabase>();
    QString code = "K7QX2M";
    std::optional<QString> name = QString("Ada's workstation");
    const QString identity = "MCowBQYDK2VwAyEAGb9ECWmEzf6FQbrBZ9w7lshQhqowtrbLDFw4rXAxZuE=";
};

TEST_F(DeviceRecordPublisherTest, WithoutAnAccountNothingIsWritten) {
    for (const auto status :
         {std::optional(Status::noAccount), std::optional(Status::restricted),
          std::optional(Status::couldNotDetermine), std::optional(Status::temporarilyUnavailable),
          std::optional<Status>()}) {
        database->status = status;
        database->calls.clear();
        runTask(registry(database).publish(identity));
        EXPECT_EQ(database->calls, QStringList{"accountStatus"});
    }
    EXPECT_FALSE(defaults->contains("cloudkit.macRecordName"));

    // This system's own database has no account: the loop publishes nothing.
    runTask(registry(CloudDatabase::createDefault(DeviceRecordPublisher::kContainer))
                .publish(identity));
    EXPECT_FALSE(defaults->contains("cloudkit.macRecordName"));
}

TEST_F(DeviceRecordPublisherTest, OnlyAnAvailableDatabaseIsWorthPublishingTo) {
    EXPECT_TRUE(registry(database).canPublish());
    EXPECT_FALSE(
        registry(CloudDatabase::createDefault(DeviceRecordPublisher::kContainer)).canPublish());
    EXPECT_FALSE(NullCloudDeviceRegistry().canPublish());
}

TEST_F(DeviceRecordPublisherTest, RunsMakeThenRefreshOneRecord) {
    runTask(registry(database).publish(identity));
    EXPECT_EQ(database->calls, (QStringList{"accountStatus", "saveZone", "fetch", "save"}));
    const QString recordName = defaults->string("cloudkit.macRecordName").value_or("");
    EXPECT_TRUE(
        QRegularExpression("^mac-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
            .match(recordName)
            .hasMatch())
        << recordName.toStdString();
    ASSERT_EQ(database->records.size(), 1);
    CloudRecord record = database->records.first();
    EXPECT_EQ(record.type, "MacDevice");
    EXPECT_EQ(record.zone, "VantleDevices");
    EXPECT_EQ(record.name, recordName);
    EXPECT_EQ(record.fields.value("name"), "Ada's workstation");
    EXPECT_EQ(record.fields.value("model"), "ThinkPad X1");
    EXPECT_EQ(record.fields.value("code"), "K7QX2M");
    EXPECT_EQ(record.fields.value("identity"), identity);
    EXPECT_EQ(record.fields.value("updatedAt").toDateTime(), clock.now());

    // The next run updates the fetched record: other fields survive, the
    // time moves, a new code and a missing name show.
    database->records.first().fields.insert("extra", "kept");
    clock.advance(std::chrono::seconds(120));
    code = "PQ4R8T";
    name.reset();
    runTask(registry(database).publish(identity));
    ASSERT_EQ(database->records.size(), 1);
    record = database->records.first();
    EXPECT_EQ(record.name, recordName);
    EXPECT_EQ(record.fields.value("extra"), "kept");
    EXPECT_EQ(record.fields.value("code"), "PQ4R8T");
    EXPECT_EQ(record.fields.value("name"), "Mac");
    EXPECT_EQ(record.fields.value("updatedAt").toDateTime(), clock.now());
}

TEST_F(DeviceRecordPublisherTest, AStoredRecordNameIsUsedAndAFailedFetchMakesANewRecord) {
    defaults->setString("cloudkit.macRecordName", "mac-CHOSEN");
    database->failFetch = true;
    runTask(registry(database).publish(identity));
    EXPECT_EQ(defaults->string("cloudkit.macRecordName"), "mac-CHOSEN");
    ASSERT_TRUE(database->records.contains("VantleDevices/mac-CHOSEN"));
    EXPECT_EQ(database->records.value("VantleDevices/mac-CHOSEN").type, "MacDevice");
}

} // namespace
} // namespace vantle
