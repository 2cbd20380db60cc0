#pragma once

// A phone as the tests see it: speaks the protocol from its own code (JSON
// built by hand, OpenSSL used directly), never through the application's
// coders or crypto, so that a fault there cannot hide itself.

#include "support/wait_limit.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

class QWebSocket;

namespace vantle::test {

// One message as the phone received it.
struct PhoneMessage {
    QString type;         // the real type (the inner one of an "enc" envelope)
    QJsonObject envelope; // the (inner) envelope
    QJsonObject payload;  // the payload's JSON, decoded from base64
    QByteArray payloadBytes;
    bool sealed = false; // arrived inside "enc"
    QByteArray raw;      // the frame as received
};

// The X25519 / Ed25519 / HKDF / AES-GCM operations a phone needs, in plain OpenSSL.
namespace phone_crypto {
QByteArray randomBytes(int count);
// Returns {private, public} raw 32-byte X25519 keys.
std::pair<QByteArray, QByteArray> x25519KeyPair();
QByteArray x25519PublicKey(const QByteArray& privateKey);
// The tag a phone shows for its request, worked out bit by bit as the
// protocol describes it: the first 50 bits of the SHA-256 of its key, device
// id and name in lower-case base32, two groups of five joined by "-".
QString requestTag(const QByteArray& publicKey, const QUuid& deviceID, const QString& name);
QByteArray x25519(const QByteArray& privateKey, const QByteArray& peerPublic);
bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& sig);
QByteArray hkdfSha256(const QByteArray& secret, const QByteArray& salt, const QByteArray& info,
                      int length);
QByteArray seal(const QByteArray& key, const QByteArray& plaintext);
std::optional<QByteArray> open(const QByteArray& key, const QByteArray& box);
} // namespace phone_crypto

// The texts of the blocks of a "chat_sync" message's messages, in order.
QStringList chatBlockTexts(const PhoneMessage& message);

class TestPhone : public QObject {
    Q_OBJECT
public:
    static inline const QByteArray kSessionKeyLabel = "vantle-session-key-v1";
    static inline const QByteArray kKeyExchangeLabel = "vantle-kx-v1";
    // The name every test phone announces.
    static inline const QString kName = QStringLiteral("Test Phone");

    explicit TestPhone(QUuid deviceID = QUuid::createUuid());
    ~TestPhone() override;

    bool connectTo(const QUrl& url, std::chrono::milliseconds limit = kWaitLimit);
    void close();
    bool isConnected() const;

    // Builds an envelope {v, type, id, ts, payload} by hand; seals it into an
    // "enc" envelope when the phone holds a session key (unless told not to).
    static QByteArray envelopeFor(const QString& type, const QByteArray& payloadJson);
    void send(const QString& type, const QJsonObject& payload);
    void sendPlain(const QString& type, const QJsonObject& payload);
    void sendRaw(const QByteArray& text);

    // A "handshake" with this phone's id, the code when given, and a fresh
    // X25519 public key unless `clientPub` overrides it (empty: no key sent).
    void sendHandshake(std::optional<QString> code,
                       std::optional<QByteArray> clientPub = std::nullopt);
    // The payload sendHandshake() sends, for sending it some other way.
    QJsonObject handshakePayload(std::optional<QString> code,
                                 std::optional<QByteArray> clientPub = std::nullopt) const;
    // An "enc" envelope around `inner` sealed with `key`, as the phone sends it.
    static QByteArray sealedEnvelope(const QByteArray& key, const QByteArray& inner);

    // The next message received, or nullopt when none came in time.
    std::optional<PhoneMessage> next(std::chrono::milliseconds limit = kWaitLimit);
    // Skips messages until one of `type` arrives.
    std::optional<PhoneMessage> waitFor(const QString& type,
                                        std::chrono::milliseconds limit = kWaitLimit);
    // Sends a WebSocket ping and waits for its pong: the server has taken in
    // everything sent before it.
    bool pingAnswered(std::chrono::milliseconds limit = kWaitLimit);
    // Nothing arrives within `window`.
    bool silentFor(std::chrono::milliseconds window);
    // Frames received and not yet read with next().
    int pendingCount() const { return static_cast<int>(inbox_.size()); }
    // Takes every frame received and not yet read, oldest first: a reader
    // that opens them elsewhere (parse() reads nothing the phone changes).
    QList<QByteArray> takeFrames() { return std::exchange(inbox_, {}); }
    // One frame as next() gives it; nothing when it does not open.
    std::optional<PhoneMessage> parse(const QByteArray& frame) const;

    // Checks the Mac's signature and derives the session key as the phone does.
    // Gives false when the signature does not verify.
    bool acceptKeyExchange(const PhoneMessage& keyExchange, const QString& pairingCode);

    // Handshake, key exchange and "pairing_offer": true when paired.
    bool pair(const QString& code);

    QUuid deviceID() const { return deviceID_; }
    QByteArray sessionKey() const { return sessionKey_; }
    QByteArray publicKey() const { return publicKey_; }
    // The tag this phone shows the user to compare with the agent's.
    QString tag() const { return phone_crypto::requestTag(publicKey_, deviceID_, kName); }
    // Uses the X25519 key `privateKey` (32 raw bytes) from now on.
    void useKey(const QByteArray& privateKey);
    QByteArray serverIdentity() const { return serverIdentity_; }
    void forgetSessionKey() { sessionKey_.clear(); }

private:
    QUuid deviceID_;
    std::unique_ptr<QWebSocket> socket_;
    QList<QByteArray> inbox_;
    QByteArray privateKey_;
    QByteArray publicKey_;
    QByteArray sessionKey_;
    QByteArray serverIdentity_;
};

} // namespace vantle::test
