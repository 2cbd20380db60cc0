// Sealing and opening "enc" frames through buffers kept across messages: each
// side reads the other's frames as made the fresh way, and what changes
// between the two ways is only the random nonce.
#include "link/crypto.h"
#include "link/identity_store.h"
#include "link/sealed_frames.h"
#include "protocol/wire_message_types.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

QByteArray envelopeOfSize(qsizetype size) {
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char(i * 7 + size);
    const WireEnvelope envelope{1, QStringLiteral("output_chunk"), QUuid::createUuid(), 12.5, data};
    return *wireJSONEncoder.encode(envelope);
}

TEST(SealedFrames, KeptBuffersAndFreshSealingReadEachOthersFrames) {
    const QByteArray key = *crypto::randomBytes(32);
    SealedFrameBuffers sealing;
    SealedFrameBuffers opening;
    for (const qsizetype size : {70000, 0, 5, 65536, 17}) {
        SCOPED_TRACE(size);
        const QByteArray envelope = envelopeOfSize(size);
        const QUuid id = QUuid::createUuid();
        ASSERT_TRUE(sealEnvelopeInto(envelope, key, id, 99.25, sealing));
        const QByteArray frame = sealing.outer.json;

        // The fresh way opens it, and the frame is the fresh encoding of its box.
        const auto outer = wireJSONDecoder.decode<WireEnvelope>(frame);
        ASSERT_TRUE(outer);
        EXPECT_EQ(outer->type, WireType::enc);
        const auto box = wireJSONDecoder.decode<WireEncrypted>(outer->payload);
        ASSERT_TRUE(box);
        EXPECT_EQ(IdentityStore::decrypt(box->ct, key), envelope);
        const WireEnvelope again{1, QString(WireType::enc), id, 99.25,
                                 *wireJSONEncoder.encode(*box)};
        EXPECT_EQ(frame, *wireJSONEncoder.encode(again));

        ASSERT_TRUE(openSealedInto(frame, key, opening));
        EXPECT_EQ(opening.opened, envelope);

        // A frame sealed the fresh way opens through the kept buffers.
        WireEncrypted fresh;
        fresh.ct = *IdentityStore::encrypt(envelope, key);
        const WireEnvelope freshFrame{1, QString(WireType::enc), id, 1.0,
                                      *wireJSONEncoder.encode(fresh)};
        ASSERT_TRUE(openSealedInto(*wireJSONEncoder.encode(freshFrame), key, opening));
        EXPECT_EQ(opening.opened, envelope);
    }
}

TEST(SealedFrames, SealingWithAFixedNonceIsTheFreshSealByteForByte) {
    const QByteArray key = *crypto::randomBytes(32);
    const QByteArray nonce = *crypto::randomBytes(12);
    QByteArray box;
    for (const qsizetype size : {1000, 0, 64}) {
        const QByteArray plain = envelopeOfSize(size);
        ASSERT_TRUE(crypto::aesGcmSealInto(key, nonce, plain, box));
        EXPECT_EQ(box, crypto::aesGcmSeal(key, nonce, plain));
    }
}

TEST(SealedFrames, FramesThatAreNotSealedForThisKeyDoNotOpen) {
    const QByteArray key = *crypto::randomBytes(32);
    SealedFrameBuffers sealing;
    SealedFrameBuffers opening;
    const QByteArray envelope = envelopeOfSize(300);
    ASSERT_TRUE(sealEnvelopeInto(envelope, key, QUuid::createUuid(), 1.0, sealing));
    const QByteArray frame = sealing.outer.json;

    EXPECT_FALSE(openSealedInto(frame, *crypto::randomBytes(32), opening));
    EXPECT_FALSE(openSealedInto(envelope, key, opening)); // plain, not "enc"
    EXPECT_FALSE(openSealedInto(QByteArray("{}"), key, opening));
    EXPECT_FALSE(openSealedInto(QByteArray(), key, opening));
    QByteArray renamed = frame;
    renamed.replace("\"enc\"", "\"env\"");
    EXPECT_FALSE(openSealedInto(renamed, key, opening));
    // Any changed byte of the box fails; the frame before still opens after.
    const auto box =
        wireJSONDecoder.decode<WireEncrypted>(wireJSONDecoder.decode<WireEnvelope>(frame)->payload);
    for (const qsizetype at : {qsizetype(0), qsizetype(12), box->ct.size() - 1}) {
        WireEncrypted changed = *box;
        changed.ct[at] = char(changed.ct[at] ^ 0x20);
        const WireEnvelope changedFrame{1, QString(WireType::enc), QUuid::createUuid(), 1.0,
                                        *wireJSONEncoder.encode(changed)};
        EXPECT_FALSE(openSealedInto(*wireJSONEncoder.encode(changedFrame), key, opening)) << at;
    }
    ASSERT_TRUE(openSealedInto(frame, key, opening));
    EXPECT_EQ(opening.opened, envelope);
    EXPECT_FALSE(sealEnvelopeInto(envelope, key.left(31), QUuid::createUuid(), 1.0, sealing));
}

} // namespace
} // namespace vantle
