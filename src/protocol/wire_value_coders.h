#pragma once

#include "protocol/json_reader.h"
#include "protocol/json_writer.h"
#include "protocol/wire_date.h"
#include "protocol/wire_error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace vantle {

// Encoding in progress: the output and the first error met.
struct WireEncodeState {
    JsonWriter writer;
    std::optional<WireError> error;

    bool fail(WireError::Kind kind) {
        if (!error)
            error = WireError{kind, {}};
        return false;
    }
};

// Decoding in progress: the reader and the first error met.
struct WireDecodeState {
    explicit WireDecodeState(QByteArrayView json) : reader(json) {}

    JsonReader reader;
    std::optional<WireError> error;

    bool fail(WireError::Kind kind) {
        if (!error)
            error = WireError{reader.failed() ? WireError::Kind::invalidJson : kind, {}};
        return false;
    }
    // The next value is not of the expected JSON type (or not JSON at all).
    bool mismatch() {
        return fail(reader.peek() == JsonReader::Token::invalid ? WireError::Kind::invalidJson
                                                                : WireError::Kind::wrongType);
    }
};

// How one kind of value is written and read. Records get theirs from their
// field list (wire_record.h); the leaf types are below.
template <typename T> struct WireCoder;

template <> struct WireCoder<bool> {
    static bool write(WireEncodeState& s, bool value);
    static bool read(WireDecodeState& s, bool& value);
};

template <> struct WireCoder<qint64> {
    static bool write(WireEncodeState& s, qint64 value);
    static bool read(WireDecodeState& s, qint64& value);
};

template <> struct WireCoder<quint64> {
    static bool write(WireEncodeState& s, quint64 value);
    static bool read(WireDecodeState& s, quint64& value);
};

template <> struct WireCoder<double> {
    static bool write(WireEncodeState& s, double value);
    static bool read(WireDecodeState& s, double& value);
};

template <> struct WireCoder<QString> {
    static bool write(WireEncodeState& s, const QString& value);
    static bool read(WireDecodeState& s, QString& value);
};

// Binary data: one base64 string.
template <> struct WireCoder<QByteArray> {
    static bool write(WireEncodeState& s, const QByteArray& value);
    static bool read(WireDecodeState& s, QByteArray& value);
};

template <> struct WireCoder<QUuid> {
    static bool write(WireEncodeState& s, const QUuid& value);
    static bool read(WireDecodeState& s, QUuid& value);
};

template <> struct WireCoder<WireDate> {
    static bool write(WireEncodeState& s, const WireDate& value);
    static bool read(WireDecodeState& s, WireDate& value);
};

template <typename T> struct WireCoder<QList<T>> {
    static bool write(WireEncodeState& s, const QList<T>& items) {
        s.writer.put('[');
        bool first = true;
        for (const T& item : items) {
            if (!first)
                s.writer.put(',');
            first = false;
            if (!WireCoder<T>::write(s, item))
                return false;
        }
        s.writer.put(']');
        return true;
    }

    static bool read(WireDecodeState& s, QList<T>& items) {
        if (s.reader.peek() != JsonReader::Token::array)
            return s.mismatch();
        if (!s.reader.enterArray())
            return s.fail(WireError::Kind::invalidJson);
        items.clear();
        while (s.reader.nextElement()) {
            T item{};
            if (s.reader.peek() == JsonReader::Token::null)
                return s.fail(WireError::Kind::wrongType);
            if (!WireCoder<T>::read(s, item))
                return false;
            items.append(std::move(item));
        }
        return !s.reader.failed() || s.fail(WireError::Kind::invalidJson);
    }
};

// Parses the text form of a UUID: exactly 36 characters, 8-4-4-4-12 hex digits
// of either case, nothing around them.
std::optional<QUuid> parseWireUuid(std::string_view text);

} // namespace vantle
