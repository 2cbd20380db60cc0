#include "link/pairing_tag.h"

#include "support/test_phone.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// Known answers worked out independently (SHA-256 of the label, the key and
// the name with their lengths and the id, then RFC 4648 base32), and the
// test phone's own reckoning of each. Whatever an approval grants differs,
// the tag differs: a key reused under another id or name shows another tag,
// and bytes moved from one field into the next do too.
TEST(PairingTagTest, IsTheStartOfTheHashOfKeyDeviceAndNameInLowerCaseBase32) {
    QByteArray counting;
    for (char i = 0; i < 32; ++i)
        counting.append(i);
    const QUuid device("00112233-4455-6677-8899-aabbccddeeff");
    const QUuid nextDevice("00112233-4455-6677-8899-aabbccddeefe");
    const struct {
        const char* intended;
        QByteArray key;
        QUuid device;
        QString name;
        QString tag;
    } cases[] = {
        {"nothing at all", QByteArray(), QUuid(), "", "u7kua-d2khs"},
        {"a key of ones", QByteArray(32, '\x01'), device, "Test Phone", "hgquu-vi7i6"},
        {"a key counting up", counting, device, "Test Phone", "ygveb-s4gzj"},
        {"that key under another device id", counting, nextDevice, "Test Phone", "ielve-k433p"},
        {"that key under another name", counting, device, "Test Phone ", "o63e4-kdanc"},
        {"a name of joined emoji", counting, device,
         QString::fromUtf8("Pixel of Alice \U0001F469\u200D\U0001F469\u200D\U0001F467\u200D"
                           "\U0001F466"),
         "joiwa-xsc67"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pairingTag(c.key, c.device, c.name), c.tag) << c.intended;
        EXPECT_EQ(test::phone_crypto::requestTag(c.key, c.device, c.name), c.tag) << c.intended;
    }
    // A key one byte longer that took the id's first byte, an id that took
    // the name's first byte: the lengths keep them apart.
    const QByteArray idBytes = device.toRfc4122();
    EXPECT_NE(pairingTag(counting + idBytes.left(1),
                         QUuid::fromRfc4122(idBytes.mid(1) + QByteArray("T")), "est Phone"),
              pairingTag(counting, device, "Test Phone"));
}

// Two real keys under two ids whose tags share their first five characters
// (all that the tag used to be): still two tags, and the shared part is no tag.
TEST(PairingTagTest, RequestsAlikeInTheFirstCharactersHaveTagsApart) {
    const QByteArray first = test::phone_crypto::x25519PublicKey(
        QByteArray::fromHex("9323c71f57bf9df59f7db5487a82197a278fe4365727d62c55cd3ba85bdc9b8a"));
    const QByteArray second = test::phone_crypto::x25519PublicKey(
        QByteArray::fromHex("10e4a6180f73730d76c6aaed3c2613b4a23a19a19cc18bf29e737cd50776eb0f"));
    EXPECT_EQ(pairingTag(first, QUuid("5d3c2a10-6e1f-4b7a-9c08-2f4e6d1b3a95"), "Test Phone"),
              "gm5te-xijzf");
    EXPECT_EQ(pairingTag(second, QUuid("a7410c5e-932b-4d16-8f3a-00000198052c"), "Test Phone"),
              "gm5te-fzhd5");
    EXPECT_FALSE(isPairingTag(normalizedPairingTag("gm5te")));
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
