#include "protocol/wire_envelope.h"
#include "protocol/wire_message_types.h"
#include "protocol/wire_phone_requests.h"
#include "wire_json_helpers.h"

#include <cmath>

namespace vantle {
namespace {

using test::kSessionId;
using Kind = WireError::Kind;

// An envelope as a phone would send it, with one key replaced or removed.
QByteArray envelopeJson(const char* overrideKey = nullptr, const char* overrideValue = nullptr) {
    QJsonObject object{{"v", 1},
                       {"type", "heartbeat"},
                       {"id", "0A1B2C3D-0000-4000-8000-00000000000A"},
                       {"ts", 1712345678.25},
                       {"payload", ""}};
    QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (!overrideKey)
        return json;
    object.remove(overrideKey);
    json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    if (!overrideValue)
        return json;
    json.chop(1);
    return json + ",\"" + overrideKey + "\":" + overrideValue + "}";
}

TEST(WireEnvelope, DecodeTable) {
    const struct {
        const char* name;
        QByteArray json;
        std::optional<Kind> error; // nullopt: decodes
    } cases[] = {
        {"plain heartbeat with empty payload", envelopeJson(), std::nullopt},
        {"version 2 accepted", envelopeJson("v", "2"), std::nullopt},
        {"negative version accepted", envelopeJson("v", "-7"), std::nullopt},
        {"version as string", envelopeJson("v", "\"1\""), Kind::wrongType},
        {"lower-case id", envelopeJson("id", "\"0a1b2c3d-0000-4000-8000-00000000000a\""),
         std::nullopt},
        {"id not a UUID", envelopeJson("id", "\"msg-1\""), Kind::invalidUuid},
        {"id missing", envelopeJson("id"), Kind::missingField},
        {"payload missing", envelopeJson("payload"), Kind::missingField},
        {"payload null", envelopeJson("payload", "null"), Kind::missingField},
        {"payload not base64", envelopeJson("payload", "\"{}\""), Kind::invalidBase64},
        {"payload unpadded", envelopeJson("payload", "\"e30\""), Kind::invalidBase64},
        {"payload as object", envelopeJson("payload", "{}"), Kind::wrongType},
        {"ts as string", envelopeJson("ts", "\"now\""), Kind::wrongType},
        {"type missing", envelopeJson("type"), Kind::missingField},
        {"unknown key ignored", envelopeJson("relay", "{\"hop\":[1,2]}"), std::nullopt},
        {"not JSON", "v=1&type=heartbeat", Kind::invalidJson},
        {"JSON array", "[]", Kind::wrongType},
    };
    for (const auto& c : cases) {
        const auto result = wireJSONDecoder.decode<WireEnvelope>(c.json);
        ASSERT_EQ(result.ok(), !c.error.has_value()) << c.name;
        if (c.error) {
            EXPECT_EQ(result.error().kind, *c.error) << c.name;
        } else {
            EXPECT_EQ(result->type, WireType::heartbeat) << c.name;
            EXPECT_EQ(result->id, QUuid::fromString(u"0a1b2c3d-0000-4000-8000-00000000000a"))
                << c.name;
            EXPECT_TRUE(result->payload.isEmpty()) << c.name;
        }
    }
}

TEST(WireEnvelope, EncodesPayloadAsBase64OfItsJson) {
    const WireSetTitle title{kSessionId, "Build \"fix\""};
    const auto payload = wireJSONEncoder.encode(title);
    ASSERT_TRUE(payload.ok());
    const QUuid id = QUuid::fromString(u"0a1b2c3d-0000-4000-8000-00000000000a");
    const WireEnvelope envelope{1, WireType::setTitle, id, 1712345678.125, *payload};

    const auto encoded = wireJSONEncoder.encode(envelope);
    ASSERT_TRUE(encoded.ok());
    const QJsonObject object = test::parseObject(*encoded);
    EXPECT_EQ(object.keys(), (QStringList{"id", "payload", "ts", "type", "v"}));
    EXPECT_EQ(object["v"].toInt(), 1);
    EXPECT_EQ(object["type"].toString(), "set_title");
    EXPECT_EQ(object["id"].toString(), "0A1B2C3D-0000-4000-8000-00000000000A");
    EXPECT_EQ(object["ts"].toDouble(), 1712345678.125);
    const QByteArray inner = QByteArray::fromBase64(object["payload"].toString().toLatin1());
    EXPECT_EQ(test::parseObject(inner),
              test::parseObject(test::withId(R"({"sessionID":"$ID","title":"Build \"fix\""})")));

    const auto decoded = wireJSONDecoder.decode<WireEnvelope>(*encoded);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, envelope);
    EXPECT_EQ(test::decodeOrFail<WireSetTitle>(decoded->payload), title);
}

// Sealed form: envelope -> WireEncrypted -> box -> inner envelope -> payload.
// The box here is the plaintext itself; sealing is not this library's job.
TEST(WireEnvelope, SealedFormNestsThreeBase64Layers) {
    const WireSendInput input{kSessionId, QByteArray("\x1b[A\r\xff", 5)};
    const WireEnvelope inner{1, WireType::sendInput, QUuid::createUuid(), 1712345678.5,
                             *wireJSONEncoder.encode(input)};
    const QByteArray innerJson = *wireJSONEncoder.encode(inner);
    const WireEnvelope outer{1, WireType::enc, QUuid::createUuid(), 1712345679.0,
                             *wireJSONEncoder.encode(WireEncrypted{innerJson})};
    const QByteArray wire = *wireJSONEncoder.encode(outer);

    const auto outerBack = wireJSONDecoder.decode<WireEnvelope>(wire);
    ASSERT_TRUE(outerBack.ok());
    ASSERT_EQ(outerBack->type, WireType::enc);
    const auto sealed = wireJSONDecoder.decode<WireEncrypted>(outerBack->payload);
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(sealed->ct, innerJson);
    const auto innerBack = wireJSONDecoder.decode<WireEnvelope>(sealed->ct);
    ASSERT_TRUE(innerBack.ok());
    EXPECT_EQ(*innerBack, inner);
    EXPECT_EQ(test::decodeOrFail<WireSendInput>(innerBack->payload), input);
}

TEST(WireEnvelope, NonFiniteTimestampIsNotEncoded) {
    const WireEnvelope envelope{1, WireType::heartbeat, QUuid::createUuid(), std::nan(""), {}};
    const auto result = wireJSONEncoder.encode(envelope);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, Kind::nonFiniteNumber);
    EXPECT_EQ(result.error().field, "ts");
}

} // namespace
} // namespace vantle
