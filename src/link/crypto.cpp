#include "link/crypto.h"

#include "link/link_log.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <atomic>
#include <cstring>
#include <memory>

#include <pthread.h>

namespace vantle::crypto {

namespace {

// unique_ptr deleter that calls OpenSSL's free function for the type.
template <auto Free> struct Freer {
    template <typename T> void operator()(T* object) const { Free(object); }
};

using Pkey = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;

const unsigned char* bytes(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}
unsigned char* bytes(QByteArray& data) {
    return reinterpret_cast<unsigned char*>(data.data());
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Freer<EVP_CIPHER_CTX_free>>;

// Fetched once: naming the cipher by EVP_aes_256_gcm() looks it up in the
// providers again at every use.
const EVP_CIPHER* aes256Gcm() {
    static const std::unique_ptr<EVP_CIPHER, Freer<EVP_CIPHER_free>> fetched(
        EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr));
    return fetched ? fetched.get() : EVP_aes_256_gcm();
}

// One context per thread and direction, set up again for each message: a
// context made afresh costs more than the sealing of a short message.
EVP_CIPHER_CTX* sealingContext() {
    thread_local const CipherContext context(EVP_CIPHER_CTX_new());
    return context.get();
}
EVP_CIPHER_CTX* openingContext() {
    thread_local const CipherContext context(EVP_CIPHER_CTX_new());
    return context.get();
}

// Moves in a child made by fork(): a batch drawn before it is not used twice.
std::atomic<unsigned> forkCount{0};

struct NonceBatch {
    static constexpr int kNonces = 64;
    unsigned char bytes[kNonces * kNonceSize];
    int used = kNonces;
    unsigned forkSeen = 0;
};

Pkey privateKey(int type, const QByteArray& raw) {
    if (raw.size() != kKeySize)
        return nullptr;
    return Pkey(EVP_PKEY_new_raw_private_key(type, nullptr, bytes(raw), raw.size()));
}

Pkey publicKey(int type, const QByteArray& raw) {
    if (raw.size() != kKeySize)
        return nullptr;
    return Pkey(EVP_PKEY_new_raw_public_key(type, nullptr, bytes(raw), raw.size()));
}

std::optional<QByteArray> rawPublic(EVP_PKEY* key) {
    QByteArray out(kKeySize, '\0');
    size_t length = out.size();
    if (!key || EVP_PKEY_get_raw_public_key(key, bytes(out), &length) != 1 ||
        length != size_t(kKeySize))
        return std::nullopt;
    return out;
}

} // namespace

std::optional<QByteArray> randomBytes(int count) {
    QByteArray out(count, '\0');
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        return std::nullopt;
    return out;
}

bool randomNonce(unsigned char (&nonce)[kNonceSize]) {
    static const bool watchingForks =
        ::pthread_atfork(nullptr, nullptr, [] { forkCount.fetch_add(1); }) == 0;
    thread_local NonceBatch batch;
    const unsigned forks = forkCount.load();
    if (!watchingForks || batch.forkSeen != forks)
        batch.used = NonceBatch::kNonces;
    if (batch.used == NonceBatch::kNonces) {
        if (RAND_bytes(batch.bytes, sizeof batch.bytes) != 1)
            return false;
        batch.used = 0;
        batch.forkSeen = forks;
    }
    std::memcpy(nonce, batch.bytes + batch.used * kNonceSize, kNonceSize);
    // Without a fork watch every nonce is drawn on its own.
    batch.used = watchingForks ? batch.used + 1 : NonceBatch::kNonces;
    return true;
}

QByteArray sha256(const QByteArray& data) {
    QByteArray digest(32, '\0');
    unsigned int length = 0;
    EVP_Digest(data.constData(), data.size(), bytes(digest), &length, EVP_sha256(), nullptr);
    return digest;
}

std::optional<X25519KeyPair> generateX25519() {
    const auto seed = randomBytes(kKeySize);
    if (!seed)
        return std::nullopt;
    const auto pub = x25519PublicKey(*seed);
    if (!pub)
        return std::nullopt;
    return X25519KeyPair{*seed, *pub};
}

std::optional<QByteArray> x25519PublicKey(const QByteArray& privateKeyBytes) {
    return rawPublic(privateKey(EVP_PKEY_X25519, privateKeyBytes).get());
}

std::optional<QByteArray> x25519(const QByteArray& privateKeyBytes,
                                 const QByteArray& peerPublicKey) {
    Pkey own = privateKey(EVP_PKEY_X25519, privateKeyBytes);
    Pkey peer = publicKey(EVP_PKEY_X25519, peerPublicKey);
    if (!own || !peer)
        return std::nullopt;
    std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>> ctx(
        EVP_PKEY_CTX_new(own.get(), nullptr));
    QByteArray secret(kKeySize, '\0');
    size_t length = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), bytes(secret), &length) != 1 || length != size_t(kKeySize))
        return std::nullopt;
    return secret;
}

std::optional<QByteArray> hkdfSha256(const QByteArray& inputKey, const QByteArray& salt,
                                     const QByteArray& info, int length) {
    std::unique_ptr<EVP_KDF, Freer<EVP_KDF_free>> kdf(
        EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf || length <= 0)
        return std::nullopt;
    std::unique_ptr<EVP_KDF_CTX, Freer<EVP_KDF_CTX_free>> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx)
        return std::nullopt;
    // OpenSSL copies the parameters, so the casts away from const never write.
    char digest[] = "SHA256";
    QByteArray key = inputKey, saltCopy = salt, infoCopy = info;
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), key.size());
    // An empty salt is left out: HKDF then uses a zero-filled one, as RFC 5869 says.
    if (!saltCopy.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(),
                                                        saltCopy.size());
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), infoCopy.size());
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), bytes(out), out.size(), params) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> ed25519PublicKey(const QByteArray& seed) {
    return rawPublic(privateKey(EVP_PKEY_ED25519, seed).get());
}

std::optional<QByteArray> ed25519Sign(const QByteArray& seed, const QByteArray& message) {
    Pkey key = privateKey(EVP_PKEY_ED25519, seed);
    std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return std::nullopt;
    QByteArray signature(kSignatureSize, '\0');
    size_t length = signature.size();
    if (EVP_DigestSign(ctx.get(), bytes(signature), &length, bytes(message), message.size()) != 1 ||
        length != size_t(kSignatureSize))
        return std::nullopt;
    return signature;
}

bool ed25519Verify(const QByteArray& publicKeyBytes, const QByteArray& message,
                   const QByteArray& signature) {
    Pkey key = publicKey(EVP_PKEY_ED25519, publicKeyBytes);
    std::unique_ptr<EVP_MD_CTX, Freer<EVP_MD_CTX_free>> ctx(EVP_MD_CTX_new());
    if (!key || !ctx || signature.size() != kSignatureSize ||
        EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    return EVP_DigestVerify(ctx.get(), bytes(signature), signature.size(), bytes(message),
                            message.size()) == 1;
}

bool aesGcmSealInto(const QByteArray& key, QByteArrayView nonce, QByteArrayView plaintext,
                    QByteArray& box) {
    if (key.size() != kKeySize || nonce.size() != kNonceSize)
        return false;
    EVP_CIPHER_CTX* ctx = sealingContext();
    const auto* iv = reinterpret_cast<const unsigned char*>(nonce.data());
    if (!ctx || EVP_EncryptInit_ex(ctx, aes256Gcm(), nullptr, bytes(key), iv) != 1)
        return false;
    box.resize(kNonceSize + plaintext.size() + kTagSize);
    std::memcpy(box.data(), nonce.data(), kNonceSize);
    unsigned char* out = bytes(box) + kNonceSize;
    const auto* in = reinterpret_cast<const unsigned char*>(plaintext.data());
    int written = 0;
    if (!plaintext.isEmpty() &&
        (EVP_EncryptUpdate(ctx, out, &written, in, int(plaintext.size())) != 1 ||
         written != plaintext.size()))
        return false;
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx, out + written, &tail) != 1 || tail != 0)
        return false;
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out + plaintext.size()) ==
           1;
}

std::optional<QByteArray> aesGcmSeal(const QByteArray& key, const QByteArray& nonce,
                                     const QByteArray& plaintext) {
    QByteArray box;
    if (!aesGcmSealInto(key, nonce, plaintext, box))
        return std::nullopt;
    return box;
}

bool aesGcmOpenInto(const QByteArray& key, QByteArrayView sealed, QByteArray& plaintext) {
    if (key.size() != kKeySize || sealed.size() < kNonceSize + kTagSize) {
        qCDebug(lcLink) << "sealed box too short to open:" << sealed.size() << "bytes";
        return false;
    }
    const int length = int(sealed.size()) - kNonceSize - kTagSize;
    const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
    const unsigned char* ciphertext = nonce + kNonceSize;
    unsigned char tag[kTagSize];
    std::memcpy(tag, ciphertext + length, kTagSize);
    EVP_CIPHER_CTX* ctx = openingContext();
    if (!ctx || EVP_DecryptInit_ex(ctx, aes256Gcm(), nullptr, bytes(key), nonce) != 1)
        return false;
    // Every byte is written below before it is handed out: no need to zero it.
    plaintext.resize(length);
    int written = 0;
    if (length > 0 &&
        (EVP_DecryptUpdate(ctx, bytes(plaintext), &written, ciphertext, length) != 1 ||
         written != length))
        return false;
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1)
        return false;
    int tail = 0;
    // Final checks the tag: a wrong key or any changed byte fails here.
    if (EVP_DecryptFinal_ex(ctx, bytes(plaintext) + written, &tail) != 1) {
        qCDebug(lcLink) << "sealed box did not open: wrong key or changed bytes";
        return false;
    }
    return true;
}

std::optional<QByteArray> aesGcmOpen(const QByteArray& key, const QByteArray& sealed) {
    QByteArray plaintext;
    if (!aesGcmOpenInto(key, sealed, plaintext))
        return std::nullopt;
    return plaintext;
}

} // namespace vantle::crypto
