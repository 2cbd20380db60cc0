#include "link/relay_room.h"

#include <gtest/gtest.h>

using namespace vantle;

TEST(RelayRoomTest, RoomIsTheHashOfTheLabelAndTheNormalisedCode) {
    // SHA-256 of "vantle-room:v1:" + code, computed independently.
    const std::pair<const char*, const char*> vectors[] = {
        {"ABC234", "a83f43767ef646356dc714560c8d959edc5a0dfda53410f7f4dbda284c824511"},
        {"K7M2XQ", "46585273b5099d554b0d6a62a6a6020ecf0bf1155405e8a55b19d7d07543e613"},
        {"", "db6175185487669bcf911126e7b998fc75e8cf2303c84df409e2bb9615907095"},
    };
    for (const auto& [code, room] : vectors)
        EXPECT_EQ(relayRoomForPairingCode(code), room) << code;

    for (const char* sameCode : {"abc234", " ABC234 ", "ABC234\n", "\r\n\tAbC234\u2029"})
        EXPECT_EQ(relayRoomForPairingCode(QString::fromUtf8(sameCode)),
                  relayRoomForPairingCode("ABC234"))
            << sameCode;
    EXPECT_NE(relayRoomForPairingCode("ABC 234"), relayRoomForPairingCode("ABC234"));
}
