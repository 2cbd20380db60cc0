// Published vectors for every primitive the phone link rests on.
#include "link/crypto.h"

#include <QSet>
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

using namespace vantle;

namespace {
QByteArray hex(const char* text) {
    return QByteArray::fromHex(text);
}
} // namespace

TEST(CryptoTest, X25519MatchesRfc7748) {
    struct Case {
        const char* scalar;
        const char* peer;
        const char* shared;
    };
    const Case cases[] = {
        // Section 5.2, first vector.
        {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
         "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
         "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
        // Section 6.1, both directions of the Diffie-Hellman example.
        {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
         "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
        {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
         "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
         "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scalar);
        EXPECT_EQ(crypto::x25519(hex(c.scalar), hex(c.peer)), hex(c.shared));
    }
    EXPECT_EQ(crypto::x25519PublicKey(
                  hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")),
              hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
}

TEST(CryptoTest, X25519RefusesBadPeersInsteadOfReturningZeros) {
    const QByteArray own = crypto::generateX25519()->privateKey;
    // The identity point gives an all-zero secret; a short key is no key.
    EXPECT_EQ(crypto::x25519(own, QByteArray(32, '\0')), std::nullopt);
    EXPECT_EQ(crypto::x25519(own, QByteArray(31, '\x09')), std::nullopt);
}

TEST(CryptoTest, Ed25519MatchesRfc8032) {
    struct Case {
        const char* seed;
        const char* publicKey;
        const char* message;
        const char* signature;
    };
    const Case cases[] = {
        {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
         "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e397"
         "01cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
         "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f361"
         "3d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
         "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76"
         "0984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        EXPECT_EQ(crypto::ed25519PublicKey(hex(c.seed)), hex(c.publicKey));
        EXPECT_EQ(crypto::ed25519Sign(hex(c.seed), hex(c.message)), hex(c.signature));
        EXPECT_TRUE(crypto::ed25519Verify(hex(c.publicKey), hex(c.message), hex(c.signature)));
        QByteArray forged = hex(c.signature);
        forged[10] = char(forged[10] ^ 0x01);
        EXPECT_FALSE(crypto::ed25519Verify(hex(c.publicKey), hex(c.message), forged));
    }
}

TEST(CryptoTest, HkdfMatchesRfc5869) {
    struct Case {
        QByteArray ikm, salt, info;
        int length;
        const char* okm;
    };
    const Case cases[] = {
        // Test case 1.
        {QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        // Test case 3: empty salt and info, the shape of a session key from an empty code.
        {QByteArray(22, '\x0b'),
         {},
         {},
         42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crypto::hkdfSha256(c.ikm, c.salt, c.info, c.length), hex(c.okm));
}

TEST(CryptoTest, AesGcmMatchesThePublishedVectorAndRejectsChanges) {
    // AES-256, 96-bit IV, no additional data (test case 15 of the original GCM paper).
    const QByteArray key = hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308");
    const QByteArray nonce = hex("cafebabefacedbaddecaf888");
    const QByteArray plaintext =
        hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e"
            "2449a6b525b16aedf5aa0de657ba637b391aafd255");
    const QByteArray expected =
        nonce +
        hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b"
            "1056828838c5f61e6393ba7a0abcc9f662898015ad") +
        hex("b094dac5d93471bdec1a502270e3cc6c");
    const auto sealed = crypto::aesGcmSeal(key, nonce, plaintext);
    ASSERT_TRUE(sealed);
    EXPECT_EQ(*sealed, expected);
    EXPECT_EQ(crypto::aesGcmOpen(key, expected), plaintext);

    for (int i = 0; i < expected.size(); ++i) {
        QByteArray changed = expected;
        changed[i] = char(changed[i] ^ 0x80);
        EXPECT_EQ(crypto::aesGcmOpen(key, changed), std::nullopt) << "byte " << i;
    }
    QByteArray otherKey = key;
    otherKey[0] = char(otherKey[0] ^ 1);
    EXPECT_EQ(crypto::aesGcmOpen(otherKey, expected), std::nullopt);
    EXPECT_EQ(crypto::aesGcmSeal(key.left(16), nonce, plaintext), std::nullopt);

    // The thread's contexts carry nothing from one message to the next: after
    // failed opens and another key, the vector seals and opens the same.
    const auto other = crypto::aesGcmSeal(otherKey, nonce, plaintext);
    ASSERT_TRUE(other);
    EXPECT_NE(*other, expected);
    EXPECT_EQ(crypto::aesGcmOpen(otherKey, *other), plaintext);
    EXPECT_EQ(crypto::aesGcmSeal(key, nonce, plaintext), expected);
    EXPECT_EQ(crypto::aesGcmOpen(key, expected), plaintext);
    const auto empty = crypto::aesGcmSeal(key, nonce, QByteArray());
    ASSERT_TRUE(empty);
    EXPECT_EQ(crypto::aesGcmOpen(key, *empty), QByteArray());
}

// Nonces are drawn in batches: never one twice, not even in a forked child
// that took the batch its parent was using.
TEST(CryptoTest, NoncesNeverRepeatAcrossBatchesOrAFork) {
    QSet<QByteArray> seen;
    unsigned char nonce[crypto::kNonceSize];
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(crypto::randomNonce(nonce));
        seen.insert(QByteArray(reinterpret_cast<const char*>(nonce), crypto::kNonceSize));
    }
    EXPECT_EQ(seen.size(), 1000);

    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        unsigned char drawn[crypto::kNonceSize];
        const bool ok = crypto::randomNonce(drawn) &&
                        ::write(pipe[1], drawn, sizeof drawn) == ssize_t(sizeof drawn);
        ::_exit(ok ? 0 : 1);
    }
    ::close(pipe[1]);
    unsigned char childNonce[crypto::kNonceSize];
    const ssize_t got = ::read(pipe[0], childNonce, sizeof childNonce);
    ::close(pipe[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(got, ssize_t(sizeof childNonce));
    ASSERT_TRUE(crypto::randomNonce(nonce));
    const QByteArray parentNext(reinterpret_cast<const char*>(nonce), crypto::kNonceSize);
    const QByteArray childFirst(reinterpret_cast<const char*>(childNonce), crypto::kNonceSize);
    EXPECT_NE(childFirst, parentNext);
    EXPECT_FALSE(seen.contains(childFirst));
}
