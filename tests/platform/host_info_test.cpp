#include "platform/host_info.h"

#include <gtest/gtest.h>

using namespace vantle;

// The parsers behind these are tested in tests/systemtext.
TEST(HostInfoTest, TheMachineDescribesItself) {
    EXPECT_FALSE(HostInfo::architecture().isEmpty());
    EXPECT_FALSE(HostInfo::osPrettyName().isEmpty());
}
