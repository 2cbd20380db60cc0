#include "link/identity_store.h"

#include "link/crypto.h"
#include "link/link_log.h"
#include "link/pairing_code.h"
#include "appinfo/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/secret_store.h"

#include <QFile>

namespace vantle {

namespace {

struct KeyLookup {
    enum class Status { valid, absent, failed };
    Status status = Status::failed;
    QByteArray key;
    // An older install's file that is there but could not be used as a key.
    QString unreadableLegacyFile{};
};

// The stored key of `account`: from the secret store, else from an older
// install's file, which is moved into the store. `absent` covers both "nothing
// stored" and "stored bytes of the wrong length"; `failed` means a stored key
// may exist but could not be read, so the caller must not write a new one.
QCoro::Task<KeyLookup> lookUpKey(SecretStore& secrets, QString account) {
    const QString service = QString::fromLatin1(IdentityStore::kKeychainService);
    const SecretLookup stored = co_await secrets.read(service, account);
    if (stored.found()) {
        if (stored.data.size() == crypto::kKeySize)
            co_return KeyLookup{KeyLookup::Status::valid, stored.data};
        co_return KeyLookup{KeyLookup::Status::absent, {}};
    }
    if (!stored.notFound())
        co_return KeyLookup{KeyLookup::Status::failed, {}};

    const QString legacyPath = IdentityStore::legacyKeyFile(account);
    // Never through a link, from a FIFO or from another user's file: none of
    // them is the key this user's older install left.
    const FileRead legacy = readOwnFile(legacyPath, 64 * 1024);
    if (legacy.missing)
        co_return KeyLookup{KeyLookup::Status::absent, {}};
    // Left where it is, and the store goes on as on a fresh install: a key
    // that can never be read would otherwise leave the machine without a
    // lasting identity or push key for good.
    if (!legacy.ok) {
        qCDebug(lcLink) << "older key file cannot be read; left where it is";
        co_return KeyLookup{KeyLookup::Status::absent, {}, legacyPath};
    }
    if (legacy.data.size() != crypto::kKeySize)
        co_return KeyLookup{KeyLookup::Status::absent, {}};
    // The plain file goes only once the store holds its key.
    if (co_await secrets.write(service, account, legacy.data))
        QFile::remove(legacyPath);
    co_return KeyLookup{KeyLookup::Status::valid, legacy.data};
}

} // namespace

QString IdentityStore::message(IdentityError error) {
    switch (error) {
    case IdentityError::invalidPublicKey: return QStringLiteral("Invalid iOS public key");
    case IdentityError::noSessionKey: return QStringLiteral("No session key for this device");
    case IdentityError::encryptionFailed: return QStringLiteral("Encryption failed");
    }
    return {};
}

IdentityStore::IdentityStore(QByteArray seed, QByteArray publicKey)
    : seed_(std::move(seed)), publicKey_(std::move(publicKey)),
      deviceID_(deviceIDForPublicKey(publicKey_)) {}

QString IdentityStore::legacyKeyFile(const QString& account) {
    QString name = account;
    name.replace('/', '-').replace(':', '-');
    return AppPaths::supportDirectory() + "/keys/" + QString::fromLatin1(kKeychainService) + "_" +
           name + ".key";
}

QUuid IdentityStore::deviceIDForPublicKey(const QByteArray& publicKey) {
    QByteArray id = crypto::sha256(publicKey).left(16);
    id[6] = char((uchar(id[6]) & 0x0F) | 0x40);
    id[8] = char((uchar(id[8]) & 0x3F) | 0x80);
    return QUuid::fromRfc4122(id);
}

QCoro::Task<std::unique_ptr<IdentityStore>> IdentityStore::load(SecretStore& secrets) {
    const QString account = QString::fromLatin1(kSigningKeyAccount);
    const KeyLookup stored = co_await lookUpKey(secrets, account);
    std::optional<QByteArray> seed;
    if (stored.status == KeyLookup::Status::valid)
        seed = stored.key;
    else
        seed = crypto::randomBytes(crypto::kKeySize);
    if (!seed)
        co_return std::unique_ptr<IdentityStore>();
    const auto publicKey = crypto::ed25519PublicKey(*seed);
    if (!publicKey)
        co_return std::unique_ptr<IdentityStore>();
    // A failed write is ignored: the key serves this run and a later start
    // looks again.
    bool kept = true;
    if (stored.status == KeyLookup::Status::absent)
        kept = co_await secrets.write(QString::fromLatin1(kKeychainService), account, *seed);
    std::unique_ptr<IdentityStore> identity(new IdentityStore(*seed, *publicKey));
    identity->kept_ = kept;
    identity->unreadableLegacyFile_ = stored.unreadableLegacyFile;
    co_return identity;
}

QCoro::Task<std::optional<QByteArray>> IdentityStore::pushKey(SecretStore& secrets) {
    const QString account = QString::fromLatin1(kPushKeyAccount);
    const KeyLookup stored = co_await lookUpKey(secrets, account);
    if (stored.status == KeyLookup::Status::valid)
        co_return stored.key;
    if (stored.status == KeyLookup::Status::failed)
        co_return std::nullopt;
    const auto key = crypto::randomBytes(crypto::kKeySize);
    if (!key)
        co_return std::nullopt;
    co_await secrets.write(QString::fromLatin1(kKeychainService), account, *key);
    co_return key;
}

std::optional<QByteArray> IdentityStore::sign(const QByteArray& data) const {
    return crypto::ed25519Sign(seed_, data);
}

std::optional<IdentityStore::SessionKeys>
IdentityStore::deriveSessionKey(const QByteArray& clientPublicKey, const QString& pairingCode) {
    if (clientPublicKey.size() != crypto::kKeySize)
        return std::nullopt;
    const auto ephemeral = crypto::generateX25519();
    if (!ephemeral)
        return std::nullopt;
    const auto shared = crypto::x25519(ephemeral->privateKey, clientPublicKey);
    if (!shared)
        return std::nullopt;
    const QByteArray salt = normalizePairingCode(pairingCode).toUtf8();
    const auto key =
        crypto::hkdfSha256(*shared, salt, QByteArray(kSessionKeyLabel), crypto::kKeySize);
    if (!key)
        return std::nullopt;
    return SessionKeys{*key, ephemeral->publicKey};
}

QByteArray IdentityStore::keyExchangeTranscript(const QByteArray& clientPub,
                                                const QByteArray& serverPub) {
    return QByteArray(kKeyExchangeLabel) + clientPub + serverPub;
}

std::optional<QByteArray> IdentityStore::encrypt(const QByteArray& plaintext,
                                                 const QByteArray& key) {
    QByteArray sealed;
    if (!encryptInto(plaintext, key, sealed))
        return std::nullopt;
    return sealed;
}

std::optional<QByteArray> IdentityStore::decrypt(const QByteArray& sealed, const QByteArray& key) {
    return crypto::aesGcmOpen(key, sealed);
}

bool IdentityStore::encryptInto(QByteArrayView plaintext, const QByteArray& key,
                                QByteArray& sealed) {
    unsigned char nonce[crypto::kNonceSize];
    return crypto::randomNonce(nonce) &&
           crypto::aesGcmSealInto(key, QByteArrayView(nonce, crypto::kNonceSize), plaintext,
                                  sealed);
}

bool IdentityStore::decryptInto(QByteArrayView sealed, const QByteArray& key,
                                QByteArray& plaintext) {
    return crypto::aesGcmOpenInto(key, sealed, plaintext);
}

} // namespace vantle
