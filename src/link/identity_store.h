#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace vantle {

class SecretStore;

// The machine's lasting identity (an Ed25519 key and the device id derived
// from it) and the primitives of the phone link's encryption: session keys,
// the signed key-exchange data and AES-256-GCM boxes.
//
// The secret store answers asynchronously, so the store is made by `load()`,
// which the core awaits once, early in start-up and before the local server
// and the relay exist:
//
//     std::unique_ptr<IdentityStore> identity = co_await IdentityStore::load(secrets);
//
// After that the store never changes and may be read from any thread.
class IdentityStore {
public:
    enum class IdentityError { invalidPublicKey, noSessionKey, encryptionFailed };
    static QString message(IdentityError error);

    // Both the protocol labels are shared with the phone byte for byte.
    static constexpr char kSessionKeyLabel[] = "vantle-session-key-v1";
    static constexpr char kKeyExchangeLabel[] = "vantle-kx-v1";
    static_assert(sizeof(kSessionKeyLabel) - 1 == 21);
    static_assert(sizeof(kKeyExchangeLabel) - 1 == 12);

    static constexpr char kKeychainService[] = "app.vantle.agent";
    static constexpr char kSigningKeyAccount[] = "signing-key";
    static constexpr char kPushKeyAccount[] = "push-key-v1";

    // A sealed box is this much longer than its plaintext.
    static constexpr int kSealOverhead = 28;

    // Loads the identity key from `secrets`, or from the key file of an older
    // install (which is deleted once its key is in `secrets`), or makes and
    // stores a new one when nothing valid is stored (an older file that
    // cannot be read counts as nothing, and is left where it is). When the store cannot be
    // read, a key for this run only is used and nothing is written, so a
    // passing failure never changes the identity. Null only when no key can be
    // made at all (the system's random generator failed).
    static QCoro::Task<std::unique_ptr<IdentityStore>> load(SecretStore& secrets);

    // The push key, read from storage on every call (never cached): the stored
    // 32 bytes, or the older install's file (moved into `secrets`), or 32 new
    // random bytes that replace anything of another length. Nullopt when the
    // store cannot be read, so a stored key is never replaced on a failure.
    static QCoro::Task<std::optional<QByteArray>> pushKey(SecretStore& secrets);

    QUuid deviceID() const { return deviceID_; }
    // False when the key was made at this start and could not be stored: the
    // next start has another identity, which paired phones do not know.
    bool kept() const { return kept_; }
    // The older install's key file that was there but could not be read (a
    // FIFO, a link, another user's file, no permission): left where it is,
    // and this start made and stored a new identity. Empty otherwise.
    const QString& unreadableLegacyFile() const { return unreadableLegacyFile_; }
    QString keychainService() const { return QString::fromLatin1(kKeychainService); }
    QByteArray publicKey() const { return publicKey_; } // 32 raw bytes
    QString publicKeyBase64() const { return QString::fromLatin1(publicKey_.toBase64()); }

    // Ed25519 signature of `data` with the identity key.
    std::optional<QByteArray> sign(const QByteArray& data) const;

    struct SessionKeys {
        QByteArray sessionKey;         // 32 bytes, the AES-256-GCM key
        QByteArray ephemeralPublicKey; // 32 raw bytes, sent as "serverPub"
    };
    // A fresh X25519 agreement with the phone's key, stretched by HKDF-SHA256
    // with the normalised pairing code as salt. Nullopt when the phone's key is
    // not 32 bytes or the agreement fails.
    static std::optional<SessionKeys> deriveSessionKey(const QByteArray& clientPublicKey,
                                                       const QString& pairingCode);

    // The bytes the identity key signs: label, phone key as received, own
    // ephemeral key.
    static QByteArray keyExchangeTranscript(const QByteArray& clientPub,
                                            const QByteArray& serverPub);

    // Seals with a fresh random nonce into nonce + ciphertext + tag. Nullopt
    // means `encryptionFailed`.
    static std::optional<QByteArray> encrypt(const QByteArray& plaintext, const QByteArray& key);
    // Opens a sealed box; nullopt for anything shorter than a box, a wrong key
    // or changed bytes.
    static std::optional<QByteArray> decrypt(const QByteArray& sealed, const QByteArray& key);
    // The same into a caller-owned buffer that keeps its storage across
    // messages; false where the others give nullopt.
    static bool encryptInto(QByteArrayView plaintext, const QByteArray& key, QByteArray& sealed);
    static bool decryptInto(QByteArrayView sealed, const QByteArray& key, QByteArray& plaintext);

    // The file in which older installs kept a key of `account`.
    static QString legacyKeyFile(const QString& account);

    // The device id that belongs to a raw Ed25519 public key.
    static QUuid deviceIDForPublicKey(const QByteArray& publicKey);

    IdentityStore(const IdentityStore&) = delete;
    IdentityStore& operator=(const IdentityStore&) = delete;

private:
    explicit IdentityStore(QByteArray seed, QByteArray publicKey);

    const QByteArray seed_;
    const QByteArray publicKey_;
    const QUuid deviceID_;
    bool kept_ = true;
    QString unreadableLegacyFile_;
};

} // namespace vantle
