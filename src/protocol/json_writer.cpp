#include "protocol/json_writer.h"

#include "protocol/base64.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vantle {

void JsonWriter::grow(qsizetype n) {
    out_.resize(std::max<qsizetype>({used_ + n, out_.size() + out_.size() / 2, 256}));
}

void JsonWriter::putKey(std::string_view name) {
    const auto size = qsizetype(name.size());
    char* at = room(size + 3);
    at[0] = '"';
    std::memcpy(at + 1, name.data(), name.size());
    at[size + 1] = '"';
    at[size + 2] = ':';
    used_ += size + 3;
}

void JsonWriter::writeBool(bool value) {
    if (value)
        append("true", 4);
    else
        append("false", 5);
}

void JsonWriter::writeInt(std::int64_t value) {
    char* at = room(24);
    used_ += std::to_chars(at, at + 24, value).ptr - at;
}

void JsonWriter::writeUInt(std::uint64_t value) {
    char* at = room(24);
    used_ += std::to_chars(at, at + 24, value).ptr - at;
}

bool JsonWriter::writeDouble(double value) {
    if (!std::isfinite(value))
        return false;
    // Shortest form that reads back to the same double.
    char* at = room(32);
    used_ += std::to_chars(at, at + 32, value).ptr - at;
    return true;
}

void JsonWriter::writeString(const QString& value) {
    // Plain ASCII, the usual case, is written as it goes; anything else
    // through UTF-8 from where it starts.
    const char16_t* text = reinterpret_cast<const char16_t*>(value.utf16());
    const qsizetype size = value.size();
    char* at = room(size + 2);
    *at++ = '"';
    qsizetype i = 0;
    for (; i < size; ++i) {
        const char16_t c = text[i];
        if (c >= 0x80 || c < 0x20 || c == '"' || c == '\\')
            break;
        *at++ = char(c);
    }
    if (i == size) {
        *at = '"';
        used_ += size + 2;
        return;
    }
    used_ += i + 1;
    const QByteArray rest = QStringView(value).mid(i).toUtf8();
    // writeUtf8String opens a string of its own: write its body only.
    writeUtf8Body(rest);
    put('"');
}

void JsonWriter::writeUtf8String(QByteArrayView utf8) {
    put('"');
    writeUtf8Body(utf8);
    put('"');
}

void JsonWriter::writeUtf8Body(QByteArrayView utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char* data = utf8.data();
    const qsizetype size = utf8.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"': append("\\\"", 2); break;
        case '\\': append("\\\\", 2); break;
        case '\n': append("\\n", 2); break;
        case '\r': append("\\r", 2); break;
        case '\t': append("\\t", 2); break;
        case '\b': append("\\b", 2); break;
        case '\f': append("\\f", 2); break;
        default: {
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            append(escaped, 6);
        }
        }
    }
    append(data + runStart, size - runStart);
}

void JsonWriter::writeBase64(QByteArrayView bytes) {
    const qsizetype length = base64::encodedLength(bytes.size());
    char* dst = room(length + 2);
    dst[0] = '"';
    base64::encodeInto(bytes, dst + 1);
    dst[length + 1] = '"';
    used_ += length + 2;
}

void JsonWriter::writeUuid(const QUuid& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The bytes in network order, as toRfc4122() gives them, without its buffer.
    unsigned char raw[16];
    for (int i = 0; i < 4; ++i)
        raw[i] = static_cast<unsigned char>(value.data1 >> (24 - 8 * i));
    raw[4] = static_cast<unsigned char>(value.data2 >> 8);
    raw[5] = static_cast<unsigned char>(value.data2);
    raw[6] = static_cast<unsigned char>(value.data3 >> 8);
    raw[7] = static_cast<unsigned char>(value.data3);
    std::memcpy(raw + 8, value.data4, 8);
    char* dst = room(38);
    char* const begin = dst;
    *dst++ = '"';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *dst++ = '-';
        *dst++ = kHex[raw[i] >> 4];
        *dst++ = kHex[raw[i] & 15];
    }
    *dst++ = '"';
    used_ += dst - begin;
}

} // namespace vantle
