#include "link/pairing_tag.h"

#include "support/test_phone.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Known answers worked out independently (SHA-256, then RFC 4648 base32),
// and the test phone's own reckoning of each.
TEST(PairingTagTest, IsTheStartOfTheKeysHashInLowerCaseBase32) {
    QByteArray counting;
    for (char i = 0; i < 32; ++i)
        counting.append(i);
    const struct {
        const char* intended;
        QByteArray key;
        QString tag;
    } cases[] = {
        {"no key at all", QByteArray(), "4oymi-quy7q"},
        {"a key of ones", QByteArray(32, '\x01'), "olgw5-bbcyq"},
        {"a key counting up", counting, "mmg42-klgyq"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pairingTag(c.key), c.tag) << c.intended;
        EXPECT_EQ(test::phone_crypto::requestTag(c.key), c.tag) << c.intended;
    }
    // One bit apart, told apart.
    QByteArray flipped = counting;
    flipped[31] = char(flipped[31] ^ 1);
    EXPECT_NE(pairingTag(flipped), pairingTag(counting));
}

// Two real keys whose tags share their first five characters (all that
// the tag used to be): still two tags, and the shared part is no tag.
TEST(PairingTagTest, KeysAlikeInTheFirstCharactersHaveTagsApart) {
    const QByteArray first = test::phone_crypto::x25519PublicKey(
        QByteArray::fromHex("9323c71f57bf9df59f7db5487a82197a278fe4365727d62c55cd3ba85bdc9b8a"));
    const QByteArray second = test::phone_crypto::x25519PublicKey(
        QByteArray::fromHex("10e4a6180f73730d76c6aaed3c2613b4a23a19a19cc18bf29e737cd50776eb0f"));
    EXPECT_EQ(pairingTag(first), "xba2o-uss5x");
    EXPECT_EQ(pairingTag(second), "xba2o-3bxhl");
    EXPECT_FALSE(isPairingTag(normalizedPairingTag("xba2o")));
}

TEST(PairingTagTest, ATypedTagIsTakenWholeInAnyCaseWithOrWithoutItsDash) {
    const struct {
        const char* typed;
        const char* normalized; // nullptr: not a tag
    } cases[] = {
        {"olgw5-bbcyq", "olgw5-bbcyq"},
        {"  OLGW5BBCYQ ", "olgw5-bbcyq"},
        {"Olgw5-Bbcyq", "olgw5-bbcyq"},
        {"olgw5", nullptr},
        {"olgw5-bbcy", nullptr},
        {"olgw5bbcyqa", nullptr},
        {"olgw5 bbcyq", nullptr},
        {"olgw5--bbcyq", nullptr},
        {"olgw1-bbcyq", nullptr}, // 1 is not in the alphabet
        {"", nullptr},
    };
    for (const auto& c : cases) {
        const QString normalized = normalizedPairingTag(QString::fromUtf8(c.typed));
        EXPECT_EQ(isPairingTag(normalized), c.normalized != nullptr) << c.typed;
        if (c.normalized) {
            EXPECT_EQ(normalized, c.normalized) << c.typed;
        }
    }
}

} // namespace
} // namespace vantle
