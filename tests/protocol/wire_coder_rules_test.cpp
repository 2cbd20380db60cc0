// The coding rules shared by every record, exercised through real records.
#include "protocol/wire_agent_state.h"
#include "protocol/wire_output_chunk.h"
#include "protocol/wire_phone_requests.h"
#include "protocol/wire_session.h"
#include "support/named_case.h"
#include "wire_json_helpers.h"

#include <cmath>
#include <limits>

namespace vantle {
namespace {

using test::expectEncodesAs;
using test::kSessionId;
using test::withId;
using Kind = WireError::Kind;

struct RejectCase : test::NamedCase {
    const char* json;
    Kind kind;
};

WireAgentState idleState() {
    WireAgentState state;
    state.sessionID = kSessionId;
    state.state = "idle";
    return state;
}

// --- presence, null and type --------------------------------------------------

TEST(WireCoderRules, OptionalKeyMissingOrNullReadsAbsent) {
    const WireSendPrompt expected{kSessionId, "hi", std::nullopt};
    for (const char* json :
         {R"({"sessionID":"$ID","text":"hi"})",
          R"({"sessionID":"$ID","text":"hi","stableKey":null})",
          R"({"stableKey":null,"text":"hi","sessionID":"$ID","extra":[1,{"a":null}]})"}) {
        EXPECT_EQ(test::decodeOrFail<WireSendPrompt>(withId(json)), expected) << json;
    }
}

class RejectedSendPrompt : public ::testing::TestWithParam<RejectCase> {};

TEST_P(RejectedSendPrompt, FailsWholeRecord) {
    const auto result = wireJSONDecoder.decode<WireSendPrompt>(withId(GetParam().json));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, GetParam().kind) << result.error().message().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RejectedSendPrompt,
    ::testing::Values(
        RejectCase{"requiredMissing", R"({"sessionID":"$ID"})", Kind::missingField},
        RejectCase{"requiredNull", R"({"sessionID":"$ID","text":null})", Kind::missingField},
        RejectCase{"textAsNumber", R"({"sessionID":"$ID","text":5})", Kind::wrongType},
        RejectCase{"textAsArray", R"({"sessionID":"$ID","text":["hi"]})", Kind::wrongType},
        RejectCase{"optionalWrongType", R"({"sessionID":"$ID","text":"hi","stableKey":1})",
                   Kind::wrongType},
        RejectCase{"uuidAsNumber", R"({"sessionID":12,"text":"hi"})", Kind::wrongType},
        RejectCase{"uuidNotUuid", R"({"sessionID":"session-1","text":"hi"})", Kind::invalidUuid},
        RejectCase{"notAnObject", R"(["$ID","hi"])", Kind::wrongType},
        RejectCase{"empty", "", Kind::invalidJson},
        RejectCase{"truncated", R"({"sessionID":"$ID","text":"hi")", Kind::invalidJson},
        RejectCase{"trailingComma", R"({"sessionID":"$ID","text":"hi",})", Kind::invalidJson},
        RejectCase{"trailingText", R"({"sessionID":"$ID","text":"hi"} x)", Kind::invalidJson},
        RejectCase{"singleQuotes", R"({'sessionID':'$ID','text':'hi'})", Kind::invalidJson},
        RejectCase{"badUnknownValue", R"({"sessionID":"$ID","text":"hi","x":tru})",
                   Kind::invalidJson},
        RejectCase{"rawControlInString", "{\"sessionID\":\"$ID\",\"text\":\"a\x01\"}",
                   Kind::invalidJson},
        RejectCase{"loneSurrogate", R"({"sessionID":"$ID","text":"\ud800x"})", Kind::invalidJson},
        RejectCase{"invalidUtf8", "{\"sessionID\":\"$ID\",\"text\":\"\xC3\x28\"}",
                   Kind::invalidJson},
        RejectCase{"overlongUtf8", "{\"sessionID\":\"$ID\",\"text\":\"\xC0\xAF\"}",
                   Kind::invalidJson}),
    test::CaseName());

TEST(WireCoderRules, WrongJsonTypeForEachValueKindFails) {
    const struct {
        const char* json;
        bool (*decodes)(const QByteArray&);
    } cases[] = {
        {R"({"sessionID":"$ID","cols":"80","rows":24})",
         [](const QByteArray& j) { return wireJSONDecoder.decode<WireTerminalResize>(j).ok(); }},
        {R"({"enabled":1,"mode":"timed","keepDisplayAwake":true})",
         [](const QByteArray& j) { return wireJSONDecoder.decode<WireArdentaCommand>(j).ok(); }},
        {R"({"iOSDeviceID":"$ID","iOSName":"p","appVersion":"1","capabilities":"chat"})",
         [](const QByteArray& j) { return wireJSONDecoder.decode<WireHandshake>(j).ok(); }},
        {R"({"iOSDeviceID":"$ID","iOSName":"p","appVersion":"1","capabilities":["chat",null]})",
         [](const QByteArray& j) { return wireJSONDecoder.decode<WireHandshake>(j).ok(); }},
        {R"({"sessionID":"$ID","state":"idle","errorDetails":"boom"})",
         [](const QByteArray& j) { return wireJSONDecoder.decode<WireAgentState>(j).ok(); }},
        {R"({"sessionID":"$ID","state":"idle","errorDetails":{"reason":"x"}})",
         [](const QByteArray& j) { return wireJSONDecoder.decode<WireAgentState>(j).ok(); }},
        {R"({"sessionID":"$ID","state":"idle","completedAt":"1700000000"})",
         [](const QByteArray& j) { return wireJSONDecoder.decode<WireAgentState>(j).ok(); }},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.decodes(withId(c.json))) << c.json;
}

// --- numbers ------------------------------------------------------------------

TEST(WireCoderRules, IntegersMustBeIntegralAndInRange) {
    const struct {
        const char* cols;
        std::optional<qint64> expected;
    } cases[] = {
        {"80", 80},
        {"-3", -3},
        {"0", 0},
        {"80.0", 80},
        {"8e1", 80},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"-9223372036854775808", std::numeric_limits<qint64>::min()},
        {"80.5", std::nullopt},
        {"1e-2", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"1e19", std::nullopt},
        {"1e400", std::nullopt},
        {"080", std::nullopt}, // not JSON
        {"+80", std::nullopt}, // not JSON
    };
    for (const auto& c : cases) {
        const QByteArray json = withId(R"({"sessionID":"$ID","cols":)") + c.cols + R"(,"rows":24})";
        const auto result = wireJSONDecoder.decode<WireTerminalResize>(json);
        ASSERT_EQ(result.ok(), c.expected.has_value()) << c.cols;
        if (c.expected) {
            EXPECT_EQ(result->cols, *c.expected) << c.cols;
        }
    }
}

TEST(WireCoderRules, SequenceIsUnsignedSixtyFourBit) {
    const struct {
        const char* sequence;
        std::optional<quint64> expected;
    } cases[] = {
        {"1", 1},
        {"18446744073709551615", std::numeric_limits<quint64>::max()},
        {"-0", 0},
        {"4e3", 4000},
        {"-1", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"2.5", std::nullopt},
    };
    for (const auto& c : cases) {
        const QByteArray json = withId(R"({"sessionID":"$ID","sequence":)") + c.sequence +
                                R"(,"data":"","stream":"stdout","ts":1})";
        const auto result = wireJSONDecoder.decode<WireOutputChunk>(json);
        ASSERT_EQ(result.ok(), c.expected.has_value()) << c.sequence;
        if (c.expected) {
            EXPECT_EQ(result->sequence, *c.expected) << c.sequence;
        }
    }
    WireOutputChunk chunk{kSessionId, std::numeric_limits<quint64>::max(), "", "stdout", 1};
    expectEncodesAs(chunk, withId(R"({"sessionID":"$ID","sequence":18446744073709551615,
                                     "data":"","stream":"stdout","ts":1})"));
}

TEST(WireCoderRules, DoublesAcceptAnyJsonNumberAndReadBackExactly) {
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"1", 1.0},       {"-0.5", -0.5},     {"1712345678.123456", 1712345678.123456},
        {"2E-3", 0.002},  {"1e308", 1e308},   {"1e-400", 0.0},
        {"0.000e5", 0.0}, {"5e-324", 5e-324},
    };
    for (const auto& c : cases) {
        const QByteArray json =
            withId(R"({"sessionID":"$ID","state":"idle","completedAt":)") + c.text + "}";
        const auto state = test::decodeOrFail<WireAgentState>(json);
        ASSERT_TRUE(state.completedAt.has_value()) << c.text;
        EXPECT_EQ(*state.completedAt, c.expected) << c.text;
    }
    EXPECT_FALSE(wireJSONDecoder
                     .decode<WireAgentState>(
                         withId(R"({"sessionID":"$ID","state":"idle","completedAt":1e400})"))
                     .ok());

    // Whatever digits the encoder picks, they must read back to the same double.
    for (double value : {0.1, 1.0 / 3.0, 1712345678.123456, -2.5e-300, 1.7976931348623157e308}) {
        WireAgentState state = idleState();
        state.completedAt = value;
        const auto encoded = wireJSONEncoder.encode(state);
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(test::decodeOrFail<WireAgentState>(*encoded).completedAt, value);
        EXPECT_EQ(test::parseObject(*encoded)["completedAt"].toDouble(), value);
    }
}

TEST(WireCoderRules, NonFiniteDoubleAnywhereFailsTheWholeEncoding) {
    for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        WireAgentState state = idleState();
        state.completedAt = bad;
        auto result = wireJSONEncoder.encode(state);
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error().kind, Kind::nonFiniteNumber);
        EXPECT_EQ(result.error().field, "completedAt");

        // Nested two levels down, behind a valid first element.
        WireSession fine;
        fine.id = kSessionId;
        WireSession broken = fine;
        broken.costUSD = bad;
        EXPECT_FALSE(wireJSONEncoder.encode(WireSessionList{{fine, broken}}).ok());
    }
}

// --- UUIDs --------------------------------------------------------------------

TEST(WireCoderRules, UuidsReadInEitherCaseAndAreWrittenUpperCase) {
    for (const char* id :
         {test::kSessionIdUpper, test::kSessionIdLower, "6f1C2a3B-4D5e-4F60-8a7B-9c0D1e2F3a4B"}) {
        const auto json = QByteArray(R"({"changeID":")") + id + R"("})";
        EXPECT_EQ(test::decodeOrFail<WireFileChangeAction>(json).changeID, kSessionId) << id;
    }
    expectEncodesAs(WireFileChangeAction{kSessionId}, withId(R"({"changeID":"$ID"})"));

    for (const char* id :
         {"{6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B}", "6F1C2A3B4D5E4F608A7B9C0D1E2F3A4B",
          "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4BC",
          "6F1C2A3B4-D5E-4F60-8A7B-9C0D1E2F3A4B", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4G",
          " 6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4", "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B ",
          "6F1C2A3B-4D5E-4F60-8A7B+9C0D1E2F3A4B", ""}) {
        const auto json = QByteArray(R"({"changeID":")") + id + R"("})";
        const auto result = wireJSONDecoder.decode<WireFileChangeAction>(json);
        ASSERT_FALSE(result.ok()) << id;
        EXPECT_EQ(result.error().kind, Kind::invalidUuid) << id;
    }
}

// --- base64 -------------------------------------------------------------------

TEST(WireCoderRules, BytesAreStrictStandardBase64) {
    const struct {
        const char* text;
        std::optional<QByteArray> bytes;
    } cases[] = {
        {"", QByteArray()},
        {"YQ==", QByteArray("a")},
        {"YWI=", QByteArray("ab")},
        {"YWJj", QByteArray("abc")},
        {"+/8=", QByteArray("\xfb\xff", 2)},
        {"AAECAwQF", QByteArray("\x00\x01\x02\x03\x04\x05", 6)},
        {"YQ", std::nullopt},   // padding required
        {"YQ=", std::nullopt},  // incomplete padding
        {"Y===", std::nullopt}, // too much padding
        {"====", std::nullopt},
        {"YQ==YWJj", std::nullopt}, // padding in the middle
        {"YQ=a", std::nullopt},
        {"YW\\nJj", std::nullopt}, // a line break
        {" YWJj", std::nullopt},
        {"YWJj ", std::nullopt},
        {"YWJ*", std::nullopt},
        {"-_8=", std::nullopt}, // URL-safe alphabet
    };
    for (const auto& c : cases) {
        const QByteArray json = withId(R"({"sessionID":"$ID","data":")") + c.text + R"("})";
        const auto result = wireJSONDecoder.decode<WireSendInput>(json);
        ASSERT_EQ(result.ok(), c.bytes.has_value()) << c.text;
        if (c.bytes) {
            EXPECT_EQ(result->data, *c.bytes) << c.text;
        } else {
            EXPECT_EQ(result.error().kind, Kind::invalidBase64) << c.text;
        }
    }
}

TEST(WireCoderRules, BytesRoundTripForEveryLengthAndValue) {
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    for (int length = 0; length <= 256; ++length) {
        const WireSendInput input{kSessionId, all.left(length)};
        const auto encoded = wireJSONEncoder.encode(input);
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(QByteArray::fromBase64(test::parseObject(*encoded)["data"].toString().toLatin1()),
                  input.data);
        EXPECT_EQ(test::decodeOrFail<WireSendInput>(*encoded), input) << length;
    }
}

// --- strings ------------------------------------------------------------------

TEST(WireCoderRules, StringsRoundTripWithEscapesAndUnicode) {
    const QString texts[] = {
        QString(),
        QStringLiteral("plain"),
        QStringLiteral("quote \" backslash \\ slash /"),
        QStringLiteral("lines\n\r\ttab"),
        QString(QChar(0)) + QStringLiteral("\x01\x1f\x7f"),
        QStringLiteral("caf\u00e9 \u2014 \u65e5\u672c"),
        QString::fromUtf8("emoji \xF0\x9F\x98\x80"),
    };
    for (const QString& text : texts) {
        const WireSearchRequest request{text};
        const auto encoded = wireJSONEncoder.encode(request);
        ASSERT_TRUE(encoded.ok());
        EXPECT_EQ(test::parseObject(*encoded)["query"].toString(), text);
        EXPECT_EQ(test::decodeOrFail<WireSearchRequest>(*encoded).query, text);
    }
    // Escapes the encoder never writes must still be read.
    EXPECT_EQ(
        test::decodeOrFail<WireSearchRequest>(R"({"que\u0072y":"\u00e9\/\ud83d\ude00\b\f"})").query,
        QString::fromUtf8("\xC3\xA9/\xF0\x9F\x98\x80\b\f"));
}

// --- structure ----------------------------------------------------------------

TEST(WireCoderRules, OutputIsCompact) {
    WireAgentState state = idleState();
    state.state = "waitingForInput";
    state.question = "Proceed?";
    state.options = QList<WirePromptOption>{{"Yes", "1"}, {"No", "2"}};
    const auto encoded = wireJSONEncoder.encode(state);
    ASSERT_TRUE(encoded.ok());
    EXPECT_EQ(*encoded, withId(R"({"sessionID":"$ID","state":"waitingForInput","question":)"
                               R"("Proceed?","options":[{"label":"Yes","action":"1"},)"
                               R"({"label":"No","action":"2"}]})"));
}

TEST(WireCoderRules, DeepNestingIsRejectedWithoutCrashing) {
    for (int depth : {600, 100000}) {
        const QByteArray json = withId(R"({"sessionID":"$ID","text":"hi","x":)") +
                                QByteArray(depth, '[') + QByteArray(depth, ']') + "}";
        EXPECT_FALSE(wireJSONDecoder.decode<WireSendPrompt>(json).ok()) << depth;
    }
    const QByteArray fine = withId(R"({"sessionID":"$ID","text":"hi","x":)") +
                            QByteArray(100, '[') + QByteArray(100, ']') + "}";
    EXPECT_TRUE(wireJSONDecoder.decode<WireSendPrompt>(fine).ok());
}

} // namespace
} // namespace vantle
