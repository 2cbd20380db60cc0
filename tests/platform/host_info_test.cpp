#include "platform/host_info.h"

#include <gtest/gtest.h>

using namespace vantle;

TEST(HostInfoTest, ArchitectureNamesFollowThePhoneConvention) {
    EXPECT_EQ(HostInfo::architectureName("aarch64"), "arm64");
    EXPECT_EQ(HostInfo::architectureName("x86_64"), "x86_64");
    EXPECT_EQ(HostInfo::architectureName("riscv64"), "riscv64");
    EXPECT_FALSE(HostInfo::architecture().isEmpty());
}

TEST(HostInfoTest, KeyValueFilesAreParsedWithQuotesAndComments) {
    const QByteArray text =
        "# comment\nNAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "PRETTY_HOSTNAME='Ada\\'s desk'\nEMPTY=\n";
    EXPECT_EQ(HostInfo::parseKeyValueFile(text, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(HostInfo::parseKeyValueFile(text, "NAME"), "Debian");
    EXPECT_EQ(HostInfo::parseKeyValueFile(text, "EMPTY"), std::nullopt);
    EXPECT_EQ(HostInfo::parseKeyValueFile(text, "MISSING"), std::nullopt);
    EXPECT_FALSE(HostInfo::osPrettyName().isEmpty());
}
