#include "appinfo/device_info.h"

#include "appinfo/build_info.h"
#include "platform/host_info.h"

#include <gtest/gtest.h>

using namespace vantle;

TEST(DeviceInfoTest, SystemProfilerModelNameLine) {
    struct Case {
        QByteArray output;
        std::optional<QString> name;
    };
    const Case cases[] = {
        {"Hardware:\n\n    Hardware Overview:\n\n      Model Name: MacBook Pro\n"
         "      Model Identifier: MacBookPro18,3\n",
         "MacBook Pro"},
        {"\t Model Name:\t Mac mini \t\n", "Mac mini"},
        {"      Model Name:\n      Model Identifier: Mac14,3\n", ""},
        {"Model Identifier: Mac14,3\n", std::nullopt},
        {"", std::nullopt},
        // The key has to open the line.
        {"   Old Model Name: X\n", std::nullopt},
        {"Model Name: Caf\xc3\xa9 Pro\n", QString::fromUtf8("Caf\xc3\xa9 Pro")},
        {"Model Name: \xff\xfe\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        EXPECT_EQ(DeviceInfo::parseSystemProfilerModelName(c.output), c.name);
    }
}

TEST(DeviceInfoTest, ModelNameFallsThroughItsSources) {
    using DeviceInfo::macModelName;
    EXPECT_EQ(macModelName(QString("MacBook Pro"), "Mac Studio", "Mac14,3"), "MacBook Pro");
    // An empty profiler value falls through to the product name.
    EXPECT_EQ(macModelName(QString(""), "Mac Studio", "Mac14,3"), "Mac Studio");
    EXPECT_EQ(macModelName(std::nullopt,
                           DeviceInfo::productNameFromRegistryData(QByteArray("Mac Studio\0", 11)),
                           "Mac14,3"),
              "Mac Studio");
    EXPECT_EQ(macModelName(std::nullopt, "", "Macmini9,1"), "Mac mini");
    EXPECT_EQ(DeviceInfo::productNameFromRegistryData(QByteArray("\0 iMac \0\0", 9)), "iMac");
    EXPECT_EQ(DeviceInfo::productNameFromRegistryData("\xff"), "");
}

TEST(DeviceInfoTest, ModelIdentifierTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"MacBookAir10,1", "MacBook Air"},
        {"MacBookPro18,3", "MacBook Pro"},
        {"MacBook10,1", "MacBook"},
        {"Macmini9,1", "Mac mini"},
        {"MacStudio1,1", "Mac Studio"},
        {"MacPro7,1", "Mac Pro"},
        {"iMac21,1", "iMac"},
        {"iMacPro1,1", "Mac Pro"},
        {"Mac14,3", "Mac"},
        {"", "Mac"},
    };
    for (const auto& [identifier, name] : cases)
        EXPECT_EQ(DeviceInfo::modelNameForIdentifier(identifier), name) << identifier;
}

TEST(DeviceInfoTest, VersionAndNameFormats) {
    EXPECT_EQ(DeviceInfo::macOSVersionText(14, 5, 0), "macOS 14.5");
    EXPECT_EQ(DeviceInfo::macOSVersionText(15, 0, 1), "macOS 15.0.1");
    EXPECT_EQ(DeviceInfo::macOSVersionText(13, 10, 12), "macOS 13.10.12");

    EXPECT_EQ(DeviceInfo::displayName(QString("Ada's desk"), "ada-pc"), "Ada's desk");
    EXPECT_EQ(DeviceInfo::displayName(QString(""), "ada-pc"), "ada-pc");
    EXPECT_EQ(DeviceInfo::displayName(std::nullopt, ""), "Vantle on this computer");
    EXPECT_EQ(DeviceInfo::fallbackName("ada-pc"), "Vantle on ada-pc");

    EXPECT_EQ(DeviceInfo::linuxModelName(QString("ThinkPad X1 Carbon Gen 9")),
              "ThinkPad X1 Carbon Gen 9");
    EXPECT_EQ(DeviceInfo::linuxModelName(QString("  ")), "Computer");
    EXPECT_EQ(DeviceInfo::linuxModelName(std::nullopt), "Computer");
}

TEST(DeviceInfoTest, OfferDescribesThisMachine) {
    const PairingOfferInfo offer = DeviceInfo::pairingOffer();
    const QString host = HostInfo::hostName();
    EXPECT_EQ(offer.hostname, host.isEmpty() ? std::nullopt : std::optional<QString>(host));
    EXPECT_FALSE(offer.displayName.isEmpty());
    EXPECT_EQ(offer.model, DeviceInfo::linuxModelName(HostInfo::productName()));
    EXPECT_EQ(offer.model, DeviceInfo::modelName());
    EXPECT_EQ(offer.architecture, HostInfo::architecture());
    EXPECT_EQ(offer.osVersion, HostInfo::osPrettyName());
    // The build's own version and number, as the root project sets them.
    EXPECT_EQ(offer.agentVersion, BuildInfo::version);
    EXPECT_EQ(DeviceInfo::appBuild(), BuildInfo::build);
}
