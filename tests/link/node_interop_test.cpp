// Checks the key exchange and the sealed boxes against an independent
// implementation: Node.js's crypto module plays the phone.
#include "link/crypto.h"
#include "link/identity_store.h"
#include "support/platform/memory_secret_store.h"
#include "support/coro_test.h"
#include "support/temp_home.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

// Reads one JSON object on stdin and answers with one on stdout. Raw keys are
// wrapped in the fixed DER prefixes Node needs to import them.
const char kPhoneScript[] = R"JS(
const crypto = require('crypto');
const b64 = s => Buffer.from(s, 'base64');
let input = '';
process.stdin.on('data', d => input += d);
process.stdin.on('end', () => {
  const req = JSON.parse(input);
  const phonePrivate = crypto.createPrivateKey({format: 'der', type: 'pkcs8',
    key: Buffer.concat([Buffer.from('302e020100300506032b656e04220420', 'hex'), b64(req.phonePrivate)])});
  const phonePub = crypto.createPublicKey(phonePrivate).export({format: 'der', type: 'spki'}).subarray(12);
  const serverPub = b64(req.serverPub);
  const macEphemeral = crypto.createPublicKey({format: 'der', type: 'spki',
    key: Buffer.concat([Buffer.from('302a300506032b656e032100', 'hex'), serverPub])});
  const shared = crypto.diffieHellman({privateKey: phonePrivate, publicKey: macEphemeral});
  const salt = Buffer.from(req.code.trim().toUpperCase(), 'utf8');
  const sessionKey = Buffer.from(crypto.hkdfSync('sha256', shared, salt,
    Buffer.from('vantle-session-key-v1', 'utf8'), 32));

  const identity = crypto.createPublicKey({format: 'der', type: 'spki',
    key: Buffer.concat([Buffer.from('302a300506032b6570032100', 'hex'), b64(req.serverIdentity)])});
  const transcript = Buffer.concat([Buffer.from('vantle-kx-v1', 'utf8'), phonePub, serverPub]);
  const verified = crypto.verify(null, transcript, identity, b64(req.signature));

  const box = b64(req.box);
  const decipher = crypto.createDecipheriv('aes-256-gcm', sessionKey, box.subarray(0, 12));
  decipher.setAuthTag(box.subarray(box.length - 16));
  const opened = Buffer.concat([decipher.update(box.subarray(12, box.length - 16)), decipher.final()]);

  const nonce = crypto.randomBytes(12);
  const cipher = crypto.createCipheriv('aes-256-gcm', sessionKey, nonce);
  const sealed = Buffer.concat([nonce, cipher.update(Buffer.from(req.reply, 'utf8')), cipher.final(),
    cipher.getAuthTag()]);

  process.stdout.write(JSON.stringify({
    phonePub: phonePub.toString('base64'), sessionKey: sessionKey.toString('base64'),
    verified, opened: opened.toString('utf8'), box: sealed.toString('base64')}));
});
)JS";

QString b64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}
QByteArray unb64(const QJsonValue& value) {
    return QByteArray::fromBase64(value.toString().toLatin1());
}

} // namespace

class NodeInteropTest : public test::TempHomeTest {};

TEST_F(NodeInteropTest, NodeDerivesTheSameKeyVerifiesAndExchangesBoxes) {
    const QString node = QStandardPaths::findExecutable("node");
    if (node.isEmpty())
        GTEST_SKIP() << "node is not installed: the interoperability check with Node.js's crypto "
                        "module did not run";

    MemorySecretStore secrets;
    auto loaded = test::runTask(IdentityStore::load(secrets));
    ASSERT_TRUE(loaded && *loaded);
    const IdentityStore& identity = **loaded;

    const QByteArray phonePrivate = *crypto::randomBytes(32);
    const QByteArray phonePub = *crypto::x25519PublicKey(phonePrivate);
    // The phone trims and upper-cases what the user typed; so does this side.
    const QString code = " k7m2xq\n";
    const auto keys = IdentityStore::deriveSessionKey(phonePub, code);
    ASSERT_TRUE(keys);
    const auto signature =
        identity.sign(IdentityStore::keyExchangeTranscript(phonePub, keys->ephemeralPublicKey));
    ASSERT_TRUE(signature);
    const QByteArray message = R"({"type":"pairing_offer","v":1})";
    const auto box = IdentityStore::encrypt(message, keys->sessionKey);
    ASSERT_TRUE(box);
    const QString reply =
        QString::fromUtf8("{\"type\":\"session_list_req\",\"note\":\"caf\xc3\xa9\"}");

    const QString script = home.file("phone.js");
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(kPhoneScript);
    file.close();

    QJsonObject request;
    request["phonePrivate"] = b64(phonePrivate);
    request["serverPub"] = b64(keys->ephemeralPublicKey);
    request["serverIdentity"] = identity.publicKeyBase64();
    request["signature"] = b64(*signature);
    request["code"] = code;
    request["box"] = b64(*box);
    request["reply"] = reply;

    QProcess process;
    process.start(node, {script});
    ASSERT_TRUE(process.waitForStarted(10000));
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(30000)) << "node did not finish";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QJsonObject answer = QJsonDocument::fromJson(process.readAllStandardOutput()).object();

    EXPECT_EQ(unb64(answer["phonePub"]), phonePub);
    EXPECT_EQ(unb64(answer["sessionKey"]), keys->sessionKey);
    EXPECT_TRUE(answer["verified"].toBool());
    EXPECT_EQ(answer["opened"].toString().toUtf8(), message);
    EXPECT_EQ(IdentityStore::decrypt(unb64(answer["box"]), keys->sessionKey), reply.toUtf8());
}
