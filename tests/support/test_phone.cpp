#include "support/test_phone.h"

#include "support/coro_test.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

namespace vantle::test {

namespace phone_crypto {

QByteArray randomBytes(int count) {
    QByteArray bytes(count, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), count);
    return bytes;
}

std::pair<QByteArray, QByteArray> x25519KeyPair() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
    QByteArray priv(32, '\0'), pub(32, '\0');
    size_t privLen = 32, pubLen = 32;
    EVP_PKEY_get_raw_private_key(key, reinterpret_cast<unsigned char*>(priv.data()), &privLen);
    EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()), &pubLen);
    EVP_PKEY_free(key);
    return {priv, pub};
}

QByteArray x25519PublicKey(const QByteArray& privateKey) {
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(privateKey.constData()),
        privateKey.size());
    QByteArray pub(32, '\0');
    size_t pubLen = 32;
    if (!key || EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(pub.data()),
                                            &pubLen) != 1)
        pub.clear();
    EVP_PKEY_free(key);
    return pub;
}

QString requestTag(const QByteArray& publicKey, const QUuid& deviceID, const QString& name) {
    // Label, key with its length, the id's 16 bytes as its hex digits read,
    // name's UTF-8 with its length; lengths in 4 bytes, high byte first.
    const auto withLength = [](const QByteArray& bytes) {
        QByteArray out;
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((bytes.size() >> shift) & 0xff));
        return out + bytes;
    };
    const QByteArray idBytes = QByteArray::fromHex(deviceID.toString(QUuid::Id128).toLatin1());
    const QByteArray hashed = QByteArray("vantle-pairing-tag-v2") + withLength(publicKey) +
                              idBytes + withLength(name.toUtf8());
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(hashed.constData(), size_t(hashed.size()), digest, &length, EVP_sha256(), nullptr);
    // RFC 4648 base32 of the digest, lower case, first ten characters: five
    // bits each, read from the front, one bit at a time.
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";
    QString tag;
    for (int character = 0; character < 10; ++character) {
        int value = 0;
        for (int bit = character * 5; bit < character * 5 + 5; ++bit)
            value = value * 2 + ((digest[bit / 8] >> (7 - bit % 8)) & 1);
        if (character == 5)
            tag += u'-';
        tag += QLatin1Char(alphabet[value]);
    }
    return tag;
}

QByteArray x25519(const QByteArray& privateKey, const QByteArray& peerPublic) {
    EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(privateKey.constData()),
        privateKey.size());
    EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(peerPublic.constData()),
        peerPublic.size());
    QByteArray secret;
    if (mine && theirs) {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
        size_t len = 32;
        secret.resize(32);
        if (EVP_PKEY_derive_init(ctx) <= 0 || EVP_PKEY_derive_set_peer(ctx, theirs) <= 0 ||
            EVP_PKEY_derive(ctx, reinterpret_cast<unsigned char*>(secret.data()), &len) <= 0)
            secret.clear();
        EVP_PKEY_CTX_free(ctx);
    }
    EVP_PKEY_free(mine);
    EVP_PKEY_free(theirs);
    return secret;
}

bool ed25519Verify(const QByteArray& publicKey, const QByteArray& message, const QByteArray& sig) {
    EVP_PKEY* key = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.constData()),
        publicKey.size());
    if (!key)
        return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    const bool ok =
        EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
        EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.constData()), sig.size(),
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         message.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    return ok;
}

QByteArray hkdfSha256(const QByteArray& secret, const QByteArray& salt, const QByteArray& info,
                      int length) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
    QByteArray saltCopy = salt, secretCopy = secret, infoCopy = info;
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, secretCopy.data(), secretCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, saltCopy.data(), saltCopy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, infoCopy.data(), infoCopy.size()),
        OSSL_PARAM_construct_end()};
    QByteArray out(length, '\0');
    if (EVP_KDF_derive(ctx, reinterpret_cast<unsigned char*>(out.data()), length, params) <= 0)
        out.clear();
    EVP_KDF_CTX_free(ctx);
    EVP_KDF_free(kdf);
    return out;
}

QByteArray seal(const QByteArray& key, const QByteArray& plaintext) {
    const QByteArray nonce = randomBytes(12);
    QByteArray ciphertext(plaintext.size(), '\0');
    QByteArray tag(16, '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                       reinterpret_cast<const unsigned char*>(key.constData()),
                       reinterpret_cast<const unsigned char*>(nonce.constData()));
    EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(ciphertext.data()), &len,
                      reinterpret_cast<const unsigned char*>(plaintext.constData()),
                      plaintext.size());
    EVP_EncryptFinal_ex(ctx, nullptr, &len);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    return nonce + ciphertext + tag;
}

std::optional<QByteArray> open(const QByteArray& key, const QByteArray& box) {
    if (box.size() < 28 || key.size() != 32)
        return std::nullopt;
    const QByteArray nonce = box.left(12);
    const QByteArray tag = box.right(16);
    const QByteArray ciphertext = box.mid(12, box.size() - 28);
    QByteArray plaintext(ciphertext.size(), '\0');
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                                 reinterpret_cast<const unsigned char*>(key.constData()),
                                 reinterpret_cast<const unsigned char*>(nonce.constData())) == 1;
    ok = ok && EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plaintext.data()), &len,
                                 reinterpret_cast<const unsigned char*>(ciphertext.constData()),
                                 ciphertext.size()) == 1;
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                   const_cast<char*>(tag.constData())) == 1;
    ok = ok && EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        return std::nullopt;
    return plaintext;
}

} // namespace phone_crypto

namespace {

QJsonObject parseObject(const QByteArray& bytes, bool* ok) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    *ok = error.error == QJsonParseError::NoError && document.isObject();
    return document.object();
}

QString upperUuid(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

TestPhone::TestPhone(QUuid deviceID) : deviceID_(deviceID) {
    std::tie(privateKey_, publicKey_) = phone_crypto::x25519KeyPair();
}

void TestPhone::useKey(const QByteArray& privateKey) {
    privateKey_ = privateKey;
    publicKey_ = phone_crypto::x25519PublicKey(privateKey);
}

TestPhone::~TestPhone() {
    close();
}

bool TestPhone::connectTo(const QUrl& url, std::chrono::milliseconds limit) {
    socket_ = std::make_unique<QWebSocket>();
    QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { inbox_.append(text.toUtf8()); });
    QObject::connect(socket_.get(), &QWebSocket::binaryMessageReceived, this,
                     [this](const QByteArray& bytes) { inbox_.append(bytes); });
    socket_->open(url);
    return waitUntil([this] { return socket_->state() == QAbstractSocket::ConnectedState; }, limit);
}

void TestPhone::close() {
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
}

bool TestPhone::isConnected() const {
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

QByteArray TestPhone::envelopeFor(const QString& type, const QByteArray& payloadJson) {
    QJsonObject envelope{{"v", 1},
                         {"type", type},
                         {"id", upperUuid(QUuid::createUuid())},
                         {"ts", QDateTime::currentMSecsSinceEpoch() / 1000.0},
                         {"payload", QString::fromLatin1(payloadJson.toBase64())}};
    return QJsonDocument(envelope).toJson(QJsonDocument::Compact);
}

void TestPhone::sendPlain(const QString& type, const QJsonObject& payload) {
    sendRaw(envelopeFor(type, QJsonDocument(payload).toJson(QJsonDocument::Compact)));
}

QByteArray TestPhone::sealedEnvelope(const QByteArray& key, const QByteArray& inner) {
    const QByteArray box = phone_crypto::seal(key, inner);
    const QJsonObject encrypted{{"ct", QString::fromLatin1(box.toBase64())}};
    return envelopeFor("enc", QJsonDocument(encrypted).toJson(QJsonDocument::Compact));
}

void TestPhone::send(const QString& type, const QJsonObject& payload) {
    const QByteArray inner =
        envelopeFor(type, QJsonDocument(payload).toJson(QJsonDocument::Compact));
    sendRaw(sessionKey_.isEmpty() ? inner : sealedEnvelope(sessionKey_, inner));
}

void TestPhone::sendRaw(const QByteArray& text) {
    if (socket_)
        socket_->sendTextMessage(QString::fromUtf8(text));
}

void TestPhone::sendHandshake(std::optional<QString> code, std::optional<QByteArray> clientPub) {
    send("handshake", handshakePayload(std::move(code), std::move(clientPub)));
}

QJsonObject TestPhone::handshakePayload(std::optional<QString> code,
                                        std::optional<QByteArray> clientPub) const {
    QJsonObject payload{{"iOSDeviceID", upperUuid(deviceID_)},
                        {"iOSName", kName},
                        {"appVersion", "1.0"},
                        {"capabilities", QJsonArray{"enc"}}};
    if (code)
        payload.insert("pairingCode", *code);
    const QByteArray pub = clientPub.value_or(publicKey_);
    if (!pub.isEmpty())
        payload.insert("clientPub", QString::fromLatin1(pub.toBase64()));
    return payload;
}

std::optional<PhoneMessage> TestPhone::parse(const QByteArray& frame) const {
    bool ok = false;
    QJsonObject envelope = parseObject(frame, &ok);
    if (!ok)
        return std::nullopt;
    PhoneMessage message;
    message.raw = frame;
    if (envelope.value("type").toString() == "enc") {
        const QByteArray outerPayload =
            QByteArray::fromBase64(envelope.value("payload").toString().toLatin1());
        const QJsonObject encrypted = parseObject(outerPayload, &ok);
        if (!ok)
            return std::nullopt;
        const auto plaintext = phone_crypto::open(
            sessionKey_, QByteArray::fromBase64(encrypted.value("ct").toString().toLatin1()));
        if (!plaintext)
            return std::nullopt;
        envelope = parseObject(*plaintext, &ok);
        if (!ok)
            return std::nullopt;
        message.sealed = true;
    }
    message.envelope = envelope;
    message.type = envelope.value("type").toString();
    message.payloadBytes = QByteArray::fromBase64(envelope.value("payload").toString().toLatin1());
    message.payload = parseObject(message.payloadBytes, &ok);
    return message;
}

std::optional<PhoneMessage> TestPhone::next(std::chrono::milliseconds limit) {
    if (!waitUntil([this] { return !inbox_.isEmpty(); }, limit))
        return std::nullopt;
    const QByteArray frame = inbox_.takeFirst();
    auto message = parse(frame);
    if (!message) {
        PhoneMessage unreadable;
        unreadable.type = QStringLiteral("<unreadable>");
        unreadable.raw = frame;
        return unreadable;
    }
    return message;
}

std::optional<PhoneMessage> TestPhone::waitFor(const QString& type,
                                               std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        auto message = next(left);
        if (!message)
            return std::nullopt;
        if (message->type == type)
            return message;
    }
    return std::nullopt;
}

bool TestPhone::pingAnswered(std::chrono::milliseconds limit) {
    if (!socket_)
        return false;
    bool answered = false;
    const QByteArray token = QUuid::createUuid().toByteArray();
    const auto connection =
        connect(socket_.get(), &QWebSocket::pong, this,
                [&](quint64, const QByteArray& payload) { answered |= payload == token; });
    socket_->ping(token);
    const bool done = waitUntil([&] { return answered; }, limit);
    disconnect(connection);
    return done;
}

bool TestPhone::silentFor(std::chrono::milliseconds window) {
    return !waitUntil([this] { return !inbox_.isEmpty(); }, window);
}

bool TestPhone::acceptKeyExchange(const PhoneMessage& keyExchange, const QString& pairingCode) {
    const QByteArray serverPub =
        QByteArray::fromBase64(keyExchange.payload.value("serverPub").toString().toLatin1());
    const QByteArray identity =
        QByteArray::fromBase64(keyExchange.payload.value("serverIdentity").toString().toLatin1());
    const QByteArray sig =
        QByteArray::fromBase64(keyExchange.payload.value("sig").toString().toLatin1());
    const QByteArray transcript = kKeyExchangeLabel + publicKey_ + serverPub;
    if (!phone_crypto::ed25519Verify(identity, transcript, sig))
        return false;
    const QByteArray shared = phone_crypto::x25519(privateKey_, serverPub);
    if (shared.isEmpty())
        return false;
    const QByteArray salt = pairingCode.trimmed().toUpper().toUtf8();
    sessionKey_ = phone_crypto::hkdfSha256(shared, salt, kSessionKeyLabel, 32);
    serverIdentity_ = identity;
    return sessionKey_.size() == 32;
}

bool TestPhone::pair(const QString& code) {
    sendHandshake(code);
    const auto exchange = waitFor("key_exchange");
    if (!exchange || !acceptKeyExchange(*exchange, code))
        return false;
    const auto offer = waitFor("pairing_offer");
    return offer && offer->sealed;
}

QStringList chatBlockTexts(const PhoneMessage& message) {
    QStringList texts;
    for (const auto& entry : message.payload.value("messages").toArray())
        for (const auto& block : entry.toObject().value("blocks").toArray())
            texts.append(block.toObject().value("text").toString());
    return texts;
}

} // namespace vantle::test
