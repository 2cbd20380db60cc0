#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Thin wrappers over OpenSSL's EVP interface for the phone link's primitives.
// Keys and outputs are raw bytes; every failure comes back as an empty result.
namespace vantle::crypto {

constexpr int kKeySize = 32;       // X25519 and Ed25519 raw keys, AES-256 keys
constexpr int kSignatureSize = 64; // Ed25519
constexpr int kNonceSize = 12;     // AES-GCM
constexpr int kTagSize = 16;       // AES-GCM

// Bytes from OpenSSL's CSPRNG; nullopt when it cannot deliver.
std::optional<QByteArray> randomBytes(int count);
// A fresh random AES-GCM nonce from the same generator, drawn a batch at a
// time per thread (each draw costs a system call); false when it cannot deliver.
bool randomNonce(unsigned char (&nonce)[kNonceSize]);

QByteArray sha256(const QByteArray& data);

struct X25519KeyPair {
    QByteArray privateKey; // 32 raw bytes
    QByteArray publicKey;  // 32 raw bytes
};
std::optional<X25519KeyPair> generateX25519();
std::optional<QByteArray> x25519PublicKey(const QByteArray& privateKey);
// Fails for keys that are not 32 bytes and for an all-zero result (low-order
// peer points), which OpenSSL refuses.
std::optional<QByteArray> x25519(const QByteArray& privateKey, const QByteArray& peerPublicKey);

// HKDF-SHA256 extract-and-expand.
std::optional<QByteArray> hkdfSha256(const QByteArray& inputKey, const QByteArray& salt,
                                     const QByteArray& info, int length);

// Ed25519 with the 32-byte seed as the private key.
std::optional<QByteArray> ed25519PublicKey(const QByteArray& seed);
std::optional<QByteArray> ed25519Sign(const QByteArray& seed, const QByteArray& message);
bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message,
                   const QByteArray& signature);

// AES-256-GCM without additional data, in the combined form
// nonce (12) + ciphertext + tag (16).
std::optional<QByteArray> aesGcmSeal(const QByteArray& key, const QByteArray& nonce,
                                     const QByteArray& plaintext);
std::optional<QByteArray> aesGcmOpen(const QByteArray& key, const QByteArray& sealed);
// The same into caller-owned buffers, whose storage is reused when large
// enough and not shared. On failure the buffer holds no meaningful bytes.
bool aesGcmSealInto(const QByteArray& key, QByteArrayView nonce, QByteArrayView plaintext,
                    QByteArray& box);
bool aesGcmOpenInto(const QByteArray& key, QByteArrayView sealed, QByteArray& plaintext);

} // namespace vantle::crypto
