#pragma once

#include "protocol/wire_coders.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>
#include <gtest/gtest.h>

namespace vantle::test {

inline const QUuid kSessionId = QUuid::fromString(u"6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b");
inline const char kSessionIdUpper[] = "6F1C2A3B-4D5E-4F60-8A7B-9C0D1E2F3A4B";
inline const char kSessionIdLower[] = "6f1c2a3b-4d5e-4f60-8a7b-9c0d1e2f3a4b";

// Parses with Qt's own JSON reader, independent of the coders under test.
inline QJsonObject parseObject(const QByteArray& json) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << json.toStdString();
    EXPECT_TRUE(doc.isObject()) << json.toStdString();
    return doc.object();
}

// Encodes `record` and compares the result with `expected` as parsed JSON,
// so key order does not matter.
template <typename T> void expectEncodesAs(const T& record, const char* expected) {
    const auto encoded = wireJSONEncoder.encode(record);
    ASSERT_TRUE(encoded.ok()) << encoded.error().message().toStdString();
    EXPECT_EQ(parseObject(*encoded), parseObject(QByteArray(expected)))
        << "encoded: " << encoded->toStdString() << "\nexpected: " << expected;
}

template <typename T> T decodeOrFail(const QByteArray& json) {
    auto decoded = wireJSONDecoder.decode<T>(json);
    EXPECT_TRUE(decoded.ok()) << json.toStdString() << ": "
                              << (decoded.ok() ? "" : decoded.error().message().toStdString());
    return decoded.ok() ? *decoded : T{};
}

// Both directions: `json` decodes to `record`, and `record` encodes to `json`.
template <typename T> void expectWireForm(const T& record, const QByteArray& json) {
    EXPECT_EQ(decodeOrFail<T>(json), record) << json.toStdString();
    expectEncodesAs(record, json.constData());
}

// Substitutes "$ID" in a JSON template with the upper-case session id.
inline QByteArray withId(const char* json) {
    return QByteArray(json).replace("$ID", kSessionIdUpper);
}

} // namespace vantle::test
