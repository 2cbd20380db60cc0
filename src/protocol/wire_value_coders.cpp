#include "protocol/wire_value_coders.h"

#include "protocol/base64.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>

namespace vantle {

namespace {

using Kind = WireError::Kind;

bool isPlainInteger(std::string_view token) {
    return token.find_first_of(".eE") == std::string_view::npos;
}

// Whether a number that a double cannot hold is tiny (so reads as zero) rather
// than huge. `token` follows the JSON grammar, so the integer part has no
// leading zeros.
bool isTinyNumber(std::string_view token) {
    const std::size_t start = token[0] == '-' ? 1 : 0;
    const std::size_t expAt = std::min(token.find_first_of("eE"), token.size());
    const std::size_t pointAt = std::min(token.find('.'), expAt);
    const std::string_view integer = token.substr(start, pointAt - start);
    const std::string_view fraction =
        pointAt < expAt ? token.substr(pointAt + 1, expAt - pointAt - 1) : std::string_view();

    // Decimal exponent of the first significant digit.
    long long magnitude;
    if (integer != "0") {
        magnitude = static_cast<long long>(integer.size()) - 1;
    } else {
        const std::size_t firstDigit = fraction.find_first_not_of('0');
        if (firstDigit == std::string_view::npos)
            return true;
        magnitude = -static_cast<long long>(firstDigit) - 1;
    }

    long long exponent = 0;
    std::size_t i = expAt + 1;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-'))
        negative = token[i++] == '-';
    for (; i < token.size(); ++i)
        exponent = std::min(exponent * 10 + (token[i] - '0'), 1'000'000'000LL);
    return magnitude + (negative ? -exponent : exponent) < 0;
}

// Any JSON number as a finite double; a value below the smallest double reads as zero.
bool parseDouble(std::string_view token, double& value) {
    const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
    if (result.ec == std::errc() && result.ptr == token.data() + token.size())
        return std::isfinite(value);
    if (result.ec == std::errc::result_out_of_range && isTinyNumber(token)) {
        value = token[0] == '-' ? -0.0 : 0.0;
        return true;
    }
    return false;
}

template <typename Int>
bool parseInteger(std::string_view token, Int& value, double lowest, double limit) {
    if (isPlainInteger(token)) {
        const char* begin = token.data();
        // Unsigned parsing takes no sign; "-0" is still zero.
        if (std::is_unsigned_v<Int> && token[0] == '-') {
            if (token.find_first_not_of('0', 1) != std::string_view::npos)
                return false;
            value = 0;
            return true;
        }
        const auto result = std::from_chars(begin, begin + token.size(), value);
        return result.ec == std::errc() && result.ptr == begin + token.size();
    }
    // 80.0 or 8e1 still name an integer; 80.5 does not.
    double number;
    if (!parseDouble(token, number) || number != std::floor(number) || number < lowest ||
        number >= limit)
        return false;
    value = static_cast<Int>(number);
    return true;
}

bool readNumberToken(WireDecodeState& s, std::string_view& token) {
    if (s.reader.peek() != JsonReader::Token::number)
        return s.mismatch();
    return s.reader.readNumber(token) || s.fail(Kind::invalidJson);
}

bool readStringView(WireDecodeState& s, std::string_view& text) {
    if (s.reader.peek() != JsonReader::Token::string)
        return s.mismatch();
    return s.reader.readString(text) || s.fail(Kind::invalidJson);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<QUuid> parseWireUuid(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    std::uint8_t bytes[16];
    int byte = 0;
    for (std::size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[byte++] = std::uint8_t(high << 4 | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes, 16));
}

bool WireCoder<bool>::write(WireEncodeState& s, bool value) {
    s.writer.writeBool(value);
    return true;
}

bool WireCoder<bool>::read(WireDecodeState& s, bool& value) {
    if (s.reader.peek() != JsonReader::Token::boolean)
        return s.mismatch();
    return s.reader.readBool(value) || s.fail(Kind::invalidJson);
}

bool WireCoder<qint64>::write(WireEncodeState& s, qint64 value) {
    s.writer.writeInt(value);
    return true;
}

bool WireCoder<qint64>::read(WireDecodeState& s, qint64& value) {
    std::string_view token;
    if (!readNumberToken(s, token))
        return false;
    return parseInteger(token, value, -0x1p63, 0x1p63) || s.fail(Kind::invalidNumber);
}

bool WireCoder<quint64>::write(WireEncodeState& s, quint64 value) {
    s.writer.writeUInt(value);
    return true;
}

bool WireCoder<quint64>::read(WireDecodeState& s, quint64& value) {
    std::string_view token;
    if (!readNumberToken(s, token))
        return false;
    return parseInteger(token, value, 0.0, 0x1p64) || s.fail(Kind::invalidNumber);
}

bool WireCoder<double>::write(WireEncodeState& s, double value) {
    return s.writer.writeDouble(value) || s.fail(Kind::nonFiniteNumber);
}

bool WireCoder<double>::read(WireDecodeState& s, double& value) {
    std::string_view token;
    if (!readNumberToken(s, token))
        return false;
    return parseDouble(token, value) || s.fail(Kind::invalidNumber);
}

bool WireCoder<QString>::write(WireEncodeState& s, const QString& value) {
    s.writer.writeString(value);
    return true;
}

bool WireCoder<QString>::read(WireDecodeState& s, QString& value) {
    std::string_view text;
    if (!readStringView(s, text))
        return false;
    value = QString::fromUtf8(text.data(), qsizetype(text.size()));
    return true;
}

bool WireCoder<QByteArray>::write(WireEncodeState& s, const QByteArray& value) {
    s.writer.writeBase64(value);
    return true;
}

bool WireCoder<QByteArray>::read(WireDecodeState& s, QByteArray& value) {
    std::string_view text;
    if (!readStringView(s, text))
        return false;
    // Into the field's own storage: a reused record keeps its pages.
    if (!base64::decodeInto(QByteArrayView(text.data(), qsizetype(text.size())), value))
        return s.fail(Kind::invalidBase64);
    return true;
}

bool WireCoder<QUuid>::write(WireEncodeState& s, const QUuid& value) {
    s.writer.writeUuid(value);
    return true;
}

bool WireCoder<QUuid>::read(WireDecodeState& s, QUuid& value) {
    std::string_view text;
    if (!readStringView(s, text))
        return false;
    const auto uuid = parseWireUuid(text);
    if (!uuid)
        return s.fail(Kind::invalidUuid);
    value = *uuid;
    return true;
}

bool WireCoder<WireDate>::write(WireEncodeState& s, const WireDate& value) {
    return WireCoder<double>::write(s, value.secondsSince1970);
}

bool WireCoder<WireDate>::read(WireDecodeState& s, WireDate& value) {
    return WireCoder<double>::read(s, value.secondsSince1970);
}

} // namespace vantle
