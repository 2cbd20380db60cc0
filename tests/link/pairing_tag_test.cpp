#include "link/pairing_tag.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Known answers worked out independently (SHA-256, then RFC 4648 base32).
TEST(PairingTagTest, IsTheStartOfTheKeysHashInLowerCaseBase32) {
    QByteArray counting;
    for (char i = 0; i < 32; ++i)
        counting.append(i);
    const struct {
        const char* intended;
        QByteArray key;
        QString tag;
    } cases[] = {
        {"no key at all", QByteArray(), "4oymi"},
        {"a key of ones", QByteArray(32, '\x01'), "olgw5"},
        {"a key counting up", counting, "mmg42"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pairingTag(c.key), c.tag) << c.intended;
    // One bit apart, told apart.
    QByteArray flipped = counting;
    flipped[31] = char(flipped[31] ^ 1);
    EXPECT_NE(pairingTag(flipped), pairingTag(counting));
}

} // namespace
} // namespace vantle
