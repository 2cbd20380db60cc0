// The parsers of the machine's own description files and names.
#include "systemtext/host_text.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using namespace HostText;

TEST(HostTextTest, ArchitectureNamesFollowThePhoneConvention) {
    EXPECT_EQ(architectureName("aarch64"), "arm64");
    EXPECT_EQ(architectureName("x86_64"), "x86_64");
    EXPECT_EQ(architectureName("riscv64"), "riscv64");
}

TEST(HostTextTest, KeyValueFilesAreParsedWithQuotesAndComments) {
    const QByteArray text =
        "# comment\nNAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
        "PRETTY_HOSTNAME='Ada\\'s desk'\nEMPTY=\n";
    EXPECT_EQ(parseKeyValueFile(text, "PRETTY_NAME"), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(parseKeyValueFile(text, "NAME"), "Debian");
    EXPECT_EQ(parseKeyValueFile(text, "EMPTY"), std::nullopt);
    EXPECT_EQ(parseKeyValueFile(text, "MISSING"), std::nullopt);
}

} // namespace
} // namespace vantle
