// Envelopes coded through buffers kept across messages: the same bytes as
// coding each message afresh, in any order of sizes, and no fresh storage once
// the buffers are large enough.
#include "protocol/base64.h"
#include "protocol/wire_frames.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_output_chunk.h"
#include "protocol/wire_session.h"
#include "wire_json_helpers.h"

#include <QRandomGenerator>

namespace vantle {
namespace {

QByteArray randomBytes(qsizetype size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& c : data)
        c = char(generator.generate());
    return data;
}

QByteArray freshEnvelope(const QString& type, const QUuid& id, double ts,
                         const WireOutputChunk& chunk) {
    WireEnvelope envelope{1, type, id, ts, *wireJSONEncoder.encode(chunk)};
    return *wireJSONEncoder.encode(envelope);
}

TEST(WireFrames, ReusedBuffersCodeTheBytesOfFreshCodingWhateverTheOrderOfSizes) {
    const QString type(WireType::outputChunk);
    WireEnvelopeBuffers sending;
    WireEnvelopeBuffers receiving;
    WireOutputChunk back;
    // Large, small, empty, odd lengths: leftovers of a longer message must never show.
    const qsizetype sizes[] = {65536, 1, 0, 70000, 2, 3, 31, 32, 33, 100, 65536, 4095};
    quint64 sequence = 0;
    for (const qsizetype size : sizes) {
        SCOPED_TRACE(size);
        const WireOutputChunk chunk{test::kSessionId, ++sequence, randomBytes(size, quint32(size)),
                                    "stdout", 1712345678.5};
        const QUuid id = QUuid::createUuid();
        ASSERT_FALSE(encodeEnvelopeInto(type, id, 1712345678.5, chunk, sending));
        EXPECT_EQ(sending.json, freshEnvelope(type, id, 1712345678.5, chunk));

        ASSERT_FALSE(decodeEnvelopeInto(sending.json, receiving));
        EXPECT_EQ(receiving.record, *wireJSONDecoder.decode<WireEnvelope>(sending.json));
        ASSERT_FALSE(decodePayloadInto(receiving, back));
        EXPECT_EQ(back, chunk);
    }
}

TEST(WireFrames, DecodingIntoAKeptRecordReplacesEveryField) {
    WireSession full;
    full.id = test::kSessionId;
    full.kind = QStringLiteral("claudeCode");
    full.kindParams.model = QStringLiteral("opus");
    full.state = QStringLiteral("running");
    full.gitBranch = QStringLiteral("main");
    full.tokensUsed = 1200;
    full.availableModels = QStringList{QStringLiteral("opus"), QStringLiteral("sonnet")};
    full.controllable = true;
    WireSession bare;
    bare.id = QUuid::createUuid();
    bare.kind = QStringLiteral("aider");
    bare.state = QStringLiteral("idle");

    WireSession kept;
    for (const WireSession& message : {full, bare, full, bare}) {
        ASSERT_FALSE(wireJSONDecoder.decodeInto(*wireJSONEncoder.encode(message), kept));
        EXPECT_EQ(kept, message); // nothing of the one before is left
    }
    // A failed decode leaves the record usable for the next message.
    ASSERT_TRUE(wireJSONDecoder.decodeInto(QByteArray(R"({"id":"x"})"), kept));
    ASSERT_FALSE(wireJSONDecoder.decodeInto(*wireJSONEncoder.encode(full), kept));
    EXPECT_EQ(kept, full);
}

TEST(WireFrames, KeptBuffersNeedNoFreshStorageForAMessageOfTheSameSize) {
    const QString type(WireType::outputChunk);
    WireEnvelopeBuffers sending;
    WireEnvelopeBuffers receiving;
    WireOutputChunk back;
    const QByteArray data = randomBytes(65536, 7);
    const char* storage[4] = {};
    for (int round = 0; round < 3; ++round) {
        const WireOutputChunk chunk{test::kSessionId, quint64(round), data, "stdout", 1.5};
        ASSERT_FALSE(encodeEnvelopeInto(type, QUuid::createUuid(), 1.5, chunk, sending));
        ASSERT_FALSE(decodeEnvelopeInto(sending.json, receiving));
        ASSERT_FALSE(decodePayloadInto(receiving, back));
        const char* now[4] = {sending.json.constData(), sending.record.payload.constData(),
                              receiving.record.payload.constData(), back.data.constData()};
        if (round > 0) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(now[i], storage[i]) << "buffer " << i << " round " << round;
        }
        std::copy(std::begin(now), std::end(now), std::begin(storage));
    }
}

TEST(WireFrames, Base64MatchesQtForEveryLengthAndRefusesEveryStrayCharacter) {
    // Long enough to run the wide steps and the tails after them.
    for (qsizetype length = 0; length <= 200; ++length) {
        SCOPED_TRACE(length);
        const QByteArray data = randomBytes(length, quint32(length) + 1000);
        const QByteArray text = base64::encode(data);
        ASSERT_EQ(text, data.toBase64());
        ASSERT_EQ(base64::decode(text), data);
        // One character outside the alphabet, anywhere, fails the whole text.
        for (const char stray : {'*', '-', '_', ' ', '\n', '\0', '=', '\x80', '\xff'}) {
            for (qsizetype at = 0; at < text.size(); at += 5) {
                QByteArray changed = text;
                if (changed[at] == '=')
                    continue;
                changed[at] = stray;
                if (stray == '=' && at >= text.size() - 2)
                    continue; // a padding spot: may be valid padding
                EXPECT_EQ(base64::decode(changed), std::nullopt) << int(stray) << " at " << at;
            }
        }
    }
}

} // namespace
} // namespace vantle
