#include "link/identity_store.h"

#include "link/crypto.h"
#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"
#include "support/platform/memory_secret_store.h"
#include "support/coro_test.h"
#include "support/planted_files.h"
#include "support/private_bus.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

const QString kItem = "app.vantle.agent/signing-key";
const QString kPushItem = "app.vantle.agent/push-key-v1";
// RFC 8032 test 1 as the key of an older install, with its device id.
const QByteArray kSeed =
    QByteArray::fromHex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
const QByteArray kPublicKey =
    QByteArray::fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
const QUuid kDeviceID = QUuid::fromString(QStringLiteral("21fe31df-a154-4261-a26b-f854046fd227"));

class IdentityStoreTest : public test::TempHomeTest {
protected:
    std::unique_ptr<IdentityStore> load(SecretStore& store) {
        auto loaded = test::runTask(IdentityStore::load(store));
        if (!loaded || !*loaded)
            return nullptr;
        return std::move(*loaded);
    }
    std::optional<QByteArray> pushKey(SecretStore& store) {
        auto key = test::runTask(IdentityStore::pushKey(store));
        return key ? *key : std::nullopt;
    }
    // Puts a key of `account` in the store and in an older install's file.
    void placeKey(MemorySecretStore& store, const QString& account,
                  const std::optional<QByteArray>& item, const std::optional<QByteArray>& legacy) {
        if (item)
            store.items.insert("app.vantle.agent/" + account, *item);
        if (legacy)
            writeLegacy(account, *legacy);
    }
    void writeLegacy(const QString& account, const QByteArray& bytes) {
        const QString path = IdentityStore::legacyKeyFile(account);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        ASSERT_TRUE(writeFileAtomically(path, bytes, 0600));
    }
    MemorySecretStore secrets;
};

// The session key the phone computes from its own private key.
QByteArray phoneSideKey(const QByteArray& phonePrivate, const QByteArray& serverPub,
                        const QByteArray& salt) {
    const auto shared = crypto::x25519(phonePrivate, serverPub);
    EXPECT_TRUE(shared);
    return crypto::hkdfSha256(shared.value_or(QByteArray()), salt, "vantle-session-key-v1", 32)
        .value_or(QByteArray());
}

} // namespace

TEST_F(IdentityStoreTest, FirstStartStoresAKeyThatLaterStartsKeep) {
    auto first = load(secrets);
    ASSERT_TRUE(first);
    ASSERT_EQ(secrets.items.value(kItem).size(), 32);
    EXPECT_EQ(first->publicKey().size(), 32);
    EXPECT_EQ(QByteArray::fromBase64(first->publicKeyBase64().toLatin1()), first->publicKey());
    EXPECT_EQ(first->keychainService(), "app.vantle.agent");

    auto second = load(secrets);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->deviceID(), first->deviceID());
    EXPECT_EQ(second->publicKey(), first->publicKey());
}

TEST_F(IdentityStoreTest, RealFileStoreKeepsTheIdentityAcrossStarts) {
    FileSecretStore files(AppPaths::secretsDirectory());
    auto first = load(files);
    auto second = load(files);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->deviceID(), second->deviceID());
    EXPECT_EQ(test::fileMode(files.itemPath("app.vantle.agent", "signing-key")), 0600);
}

TEST_F(IdentityStoreTest, OlderInstallKeyFileIsAdoptedAndThenDeleted) {
    writeLegacy("signing-key", kSeed);
    const QString legacy = IdentityStore::legacyKeyFile("signing-key");
    EXPECT_EQ(legacy, AppPaths::supportDirectory() + "/keys/app.vantle.agent_signing-key.key");

    auto store = load(secrets);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->publicKey(), kPublicKey);
    EXPECT_EQ(store->deviceID(), kDeviceID);
    EXPECT_EQ(secrets.items.value(kItem), kSeed);
    EXPECT_FALSE(QFile::exists(legacy));
}

TEST_F(IdentityStoreTest, OlderInstallKeyFileStaysWhenTheStoreCannotTakeIt) {
    writeLegacy("signing-key", kSeed);
    secrets.failWrites = true;
    auto store = load(secrets);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->deviceID(), kDeviceID);
    EXPECT_TRUE(QFile::exists(IdentityStore::legacyKeyFile("signing-key")));
}

TEST_F(IdentityStoreTest, InvalidStoredKeysAreReplacedByANewStoredKey) {
    struct Case {
        const char* name;
        std::optional<QByteArray> item;   // in the secret store
        std::optional<QByteArray> legacy; // in the older install's folder
    };
    const Case cases[] = {
        {"legacy file of 64 bytes", std::nullopt, kSeed + kSeed},
        {"empty legacy file", std::nullopt, QByteArray()},
        {"legacy file of 31 bytes", std::nullopt, kSeed.left(31)},
        {"stored item of 33 bytes", kSeed + 'x', std::nullopt},
        // A stored item wins: the legacy file is only read when nothing is stored.
        {"empty stored item beside a valid file", QByteArray(), kSeed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedHome caseHome;
        MemorySecretStore store;
        placeKey(store, "signing-key", c.item, c.legacy);
        auto identity = load(store);
        ASSERT_TRUE(identity);
        EXPECT_NE(identity->publicKey(), kPublicKey);
        const QByteArray stored = store.items.value(kItem);
        ASSERT_EQ(stored.size(), 32);
        EXPECT_EQ(crypto::ed25519PublicKey(stored), identity->publicKey());
    }
}

TEST_F(IdentityStoreTest, FailedReadUsesAKeyForThisRunAndWritesNothing) {
    secrets.items.insert(kItem, kSeed);
    secrets.failReads = true;
    auto identity = load(secrets);
    ASSERT_TRUE(identity);
    EXPECT_NE(identity->deviceID(), kDeviceID);
    EXPECT_EQ(secrets.items.value(kItem), kSeed);
    EXPECT_EQ(secrets.items.size(), 1);

    // Once the store answers again, the old identity is back.
    secrets.failReads = false;
    EXPECT_EQ(load(secrets)->deviceID(), kDeviceID);
}

// What is at an older install's key path and cannot be read (a folder, a
// FIFO, a link to another user's file, another user's file) is left where it
// is; the identity and the push key are made and stored as on a fresh
// install, so they stay the same across starts, and the first start names the
// file.
TEST_F(IdentityStoreTest, UnreadableLegacyKeyPathsAreLeftAndTheKeysStoredAfresh) {
    const QString signingPath = IdentityStore::legacyKeyFile("signing-key");
    const auto check = [&] {
        MemorySecretStore store;
        auto first = load(store);
        ASSERT_TRUE(first);
        EXPECT_NE(first->deviceID(), kDeviceID);
        EXPECT_TRUE(first->kept());
        EXPECT_EQ(first->unreadableLegacyFile(), signingPath);
        for (int start = 0; start < 2; ++start) {
            auto later = load(store);
            ASSERT_TRUE(later);
            EXPECT_EQ(later->deviceID(), first->deviceID());
            EXPECT_TRUE(later->unreadableLegacyFile().isEmpty()) << "said once";
        }
        const auto pushed = pushKey(store);
        ASSERT_TRUE(pushed);
        EXPECT_NE(*pushed, kSeed);
        EXPECT_EQ(pushKey(store), pushed);
        EXPECT_TRUE(QFileInfo::exists(signingPath) || QFileInfo(signingPath).isSymLink())
            << "left where it is";
    };
    {
        SCOPED_TRACE("a folder");
        ASSERT_TRUE(QDir().mkpath(signingPath));
        ASSERT_TRUE(QDir().mkpath(IdentityStore::legacyKeyFile("push-key-v1")));
        check();
        QDir(signingPath).removeRecursively();
        QDir(IdentityStore::legacyKeyFile("push-key-v1")).removeRecursively();
    }
    for (const test::Planted kind :
         {test::Planted::fifo, test::Planted::foreignLink, test::Planted::foreignFile}) {
        if (!test::canPlant(kind))
            continue; // another user's file needs root
        SCOPED_TRACE(test::plantedName(kind));
        test::PlantedFile signing(kind, signingPath, kSeed);
        test::PlantedFile push(kind, IdentityStore::legacyKeyFile("push-key-v1"), kSeed);
        ASSERT_TRUE(signing.ok() && push.ok());
        check();
    }
}

TEST_F(IdentityStoreTest, DeviceIDCarriesVersionAndVariantBits) {
    EXPECT_EQ(IdentityStore::deviceIDForPublicKey(kPublicKey), kDeviceID);
    for (int i = 0; i < 64; ++i) {
        const QByteArray key = *crypto::ed25519PublicKey(*crypto::randomBytes(32));
        const QString id = IdentityStore::deviceIDForPublicKey(key).toString(QUuid::WithoutBraces);
        const QStringList groups = id.toUpper().split('-');
        ASSERT_EQ(groups.size(), 5);
        EXPECT_EQ(groups[2][0], '4') << id.toStdString();
        EXPECT_TRUE(QString("89AB").contains(groups[3][0])) << id.toStdString();
    }
}

TEST_F(IdentityStoreTest, PushKeyIsKeptAtExactly32BytesAndReplacedOtherwise) {
    struct Case {
        const char* name;
        std::optional<QByteArray> item;
        std::optional<QByteArray> legacy;
        bool keptAsIs;
    };
    const QByteArray k32(32, 'k');
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, false},
        {"31 bytes", QByteArray(31, 'k'), std::nullopt, false},
        {"33 bytes", QByteArray(33, 'k'), std::nullopt, false},
        {"empty", QByteArray(), std::nullopt, false},
        {"32 bytes", k32, std::nullopt, true},
        {"32 bytes in the older install's file", std::nullopt, k32, true},
        {"33 bytes in the older install's file", std::nullopt, QByteArray(33, 'k'), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScopedHome caseHome;
        MemorySecretStore store;
        placeKey(store, "push-key-v1", c.item, c.legacy);
        const auto first = pushKey(store);
        ASSERT_TRUE(first);
        ASSERT_EQ(first->size(), 32);
        EXPECT_EQ(*first == k32, c.keptAsIs);
        EXPECT_EQ(store.items.value(kPushItem), *first);
        // Read from storage each time: the same key on every later call.
        EXPECT_EQ(pushKey(store), first);
        if (c.legacy && c.keptAsIs) {
            EXPECT_FALSE(QFile::exists(IdentityStore::legacyKeyFile("push-key-v1")));
        }
    }
}

TEST_F(IdentityStoreTest, PushKeyIsNotReplacedWhenTheStoreCannotBeRead) {
    const QByteArray k32(32, 'k');
    secrets.items.insert(kPushItem, k32);
    secrets.failReads = true;
    EXPECT_EQ(pushKey(secrets), std::nullopt);
    EXPECT_EQ(secrets.items.value(kPushItem), k32);
}

TEST_F(IdentityStoreTest, PushKeyWithAFailedWriteIsStillServed) {
    secrets.failWrites = true;
    const auto key = pushKey(secrets);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32);
    EXPECT_TRUE(secrets.items.isEmpty());
}

TEST_F(IdentityStoreTest, SessionKeyNeedsA32BytePhoneKey) {
    const QByteArray phonePub = crypto::generateX25519()->publicKey;
    for (int size : {0, 31, 33, 64}) {
        QByteArray key = phonePub;
        key.resize(size, '\x01');
        EXPECT_EQ(IdentityStore::deriveSessionKey(key, "ABC234"), std::nullopt) << size;
    }
    EXPECT_TRUE(IdentityStore::deriveSessionKey(phonePub, "ABC234"));
    // A low-order point makes the agreement fail rather than give a known key.
    EXPECT_EQ(IdentityStore::deriveSessionKey(QByteArray(32, '\0'), "ABC234"), std::nullopt);
}

TEST_F(IdentityStoreTest, SessionKeyIsWhatThePhoneDerivesForEveryFormOfTheCode) {
    const auto phone = crypto::generateX25519();
    ASSERT_TRUE(phone);
    const char* sameCode[] = {"ABC234",       "abc234",
                              " ABC234",      "ABC234\n",
                              "\tabC234\r\n", "\u00a0ABC234\u2028",
                              "ABC234 \f\v",  "\u3000abc234\u0085"};
    for (const char* code : sameCode) {
        SCOPED_TRACE(code);
        const auto keys =
            IdentityStore::deriveSessionKey(phone->publicKey, QString::fromUtf8(code));
        ASSERT_TRUE(keys);
        EXPECT_EQ(keys->sessionKey.size(), 32);
        EXPECT_EQ(keys->ephemeralPublicKey.size(), 32);
        EXPECT_EQ(keys->sessionKey,
                  phoneSideKey(phone->privateKey, keys->ephemeralPublicKey, "ABC234"));
    }
    // Only the ends are trimmed; an empty code is an empty salt.
    const auto inner = IdentityStore::deriveSessionKey(phone->publicKey, "ABC 234");
    EXPECT_EQ(inner->sessionKey,
              phoneSideKey(phone->privateKey, inner->ephemeralPublicKey, "ABC 234"));
    const auto empty = IdentityStore::deriveSessionKey(phone->publicKey, " \n");
    EXPECT_EQ(empty->sessionKey, phoneSideKey(phone->privateKey, empty->ephemeralPublicKey, ""));
}

TEST_F(IdentityStoreTest, EveryDerivationUsesAFreshEphemeralKey) {
    const QByteArray phonePub = crypto::generateX25519()->publicKey;
    const auto a = IdentityStore::deriveSessionKey(phonePub, "ABC234");
    const auto b = IdentityStore::deriveSessionKey(phonePub, "ABC234");
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->ephemeralPublicKey, b->ephemeralPublicKey);
    EXPECT_NE(a->sessionKey, b->sessionKey);
}

TEST_F(IdentityStoreTest, SignedTranscriptVerifiesUnderTheIdentityKey) {
    auto identity = load(secrets);
    ASSERT_TRUE(identity);
    const QByteArray clientPub(32, 'c'), serverPub(32, 's');
    const QByteArray transcript = IdentityStore::keyExchangeTranscript(clientPub, serverPub);
    EXPECT_EQ(transcript, "vantle-kx-v1" + clientPub + serverPub);
    EXPECT_EQ(transcript.size(), 76);
    // The phone's key goes in exactly as received, whatever its length.
    EXPECT_EQ(IdentityStore::keyExchangeTranscript("ab", serverPub).size(), 12 + 2 + 32);

    const auto signature = identity->sign(transcript);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(crypto::ed25519Verify(identity->publicKey(), transcript, *signature));
    EXPECT_FALSE(crypto::ed25519Verify(identity->publicKey(),
                                       IdentityStore::keyExchangeTranscript(serverPub, clientPub),
                                       *signature));
}

TEST_F(IdentityStoreTest, SealedBoxesHaveTheCombinedFormAndRefuseChanges) {
    const QByteArray key = *crypto::randomBytes(32);
    const auto empty = IdentityStore::encrypt({}, key);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), IdentityStore::kSealOverhead);
    EXPECT_EQ(IdentityStore::decrypt(*empty, key), QByteArray());

    const QByteArray message = R"({"type":"session_list","v":1})";
    const auto a = IdentityStore::encrypt(message, key);
    const auto b = IdentityStore::encrypt(message, key);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), message.size() + 28);
    EXPECT_NE(a->left(12), b->left(12)); // a new nonce every call
    EXPECT_EQ(IdentityStore::decrypt(*a, key), message);
    for (int i = 0; i < a->size(); ++i) {
        QByteArray changed = *a;
        changed[i] = char(changed[i] ^ 0x01);
        EXPECT_EQ(IdentityStore::decrypt(changed, key), std::nullopt) << "byte " << i;
    }
    EXPECT_EQ(IdentityStore::decrypt(empty->left(27), key), std::nullopt);
    EXPECT_EQ(IdentityStore::decrypt(*a, *crypto::randomBytes(32)), std::nullopt);
    EXPECT_EQ(IdentityStore::encrypt(message, key.left(31)), std::nullopt);
}

// The desktop's Secret Service is there but cannot be used. Without a sign
// that it ever held our items, the private files serve and keep the identity
// across starts; with one, a key for the run is used and nothing is written.
TEST_F(IdentityStoreTest, AnUnusableSecretServiceLosesNothingAndWritesNothingItMustNot) {
    test::UnusableSecretService service;
    if (!service.ready())
        GTEST_SKIP() << service.why.toStdString();
    FileSecretStore files(AppPaths::secretsDirectory());
    const auto filesNow = [&] {
        return QDir(files.folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    };

    auto first = SecretStore::createDefault(AppPaths::secretsDirectory());
    auto identity = load(*first);
    ASSERT_TRUE(identity);
    const auto push = pushKey(*first);
    ASSERT_TRUE(push);
    EXPECT_EQ(test::fileMode(files.folder()), 0700);
    for (const QString& name : filesNow())
        EXPECT_EQ(test::fileMode(files.folder() + "/" + name), 0600) << name.toStdString();
    auto again = SecretStore::createDefault(AppPaths::secretsDirectory());
    EXPECT_EQ(load(*again)->deviceID(), identity->deviceID());
    EXPECT_EQ(pushKey(*again), push);

    // Once the keychain is known to have held items, its failure is a failed
    // read: nothing replaces what it may hold, nothing lands in a file.
    for (const QString& name : filesNow())
        ASSERT_TRUE(QFile::remove(files.folder() + "/" + name));
    files.markKeychainHeldItems();
    const QStringList marked = filesNow();
    auto held = SecretStore::createDefault(AppPaths::secretsDirectory());
    const auto lookup = test::runTask(held->read("app.vantle.agent", "signing-key"));
    ASSERT_TRUE(lookup);
    EXPECT_EQ(lookup->status, SecretLookup::Status::failed);
    EXPECT_FALSE(lookup->error.isEmpty());
    auto runOnly = load(*held);
    ASSERT_TRUE(runOnly);
    EXPECT_NE(load(*held)->deviceID(), runOnly->deviceID());
    EXPECT_EQ(pushKey(*held), std::nullopt);
    EXPECT_EQ(filesNow(), marked);
}
