#include "protocol/json_writer.h"

#include "protocol/base64.h"

#include <charconv>
#include <cmath>

namespace vantle {

void JsonWriter::putKey(std::string_view name) {
    out_.append('"');
    out_.append(name.data(), qsizetype(name.size()));
    out_.append("\":", 2);
}

void JsonWriter::writeBool(bool value) {
    out_.append(value ? "true" : "false");
}

void JsonWriter::writeInt(std::int64_t value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out_.append(buf, end - buf);
}

void JsonWriter::writeUInt(std::uint64_t value) {
    char buf[24];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out_.append(buf, end - buf);
}

bool JsonWriter::writeDouble(double value) {
    if (!std::isfinite(value))
        return false;
    // Shortest form that reads back to the same double.
    char buf[32];
    const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    out_.append(buf, end - buf);
    return true;
}

void JsonWriter::writeString(const QString& value) {
    writeUtf8String(value.toUtf8());
}

void JsonWriter::writeUtf8String(QByteArrayView utf8) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.append('"');
    const char* data = utf8.data();
    const qsizetype size = utf8.size();
    qsizetype runStart = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        out_.append(data + runStart, i - runStart);
        runStart = i + 1;
        switch (c) {
        case '"': out_.append("\\\"", 2); break;
        case '\\': out_.append("\\\\", 2); break;
        case '\n': out_.append("\\n", 2); break;
        case '\r': out_.append("\\r", 2); break;
        case '\t': out_.append("\\t", 2); break;
        case '\b': out_.append("\\b", 2); break;
        case '\f': out_.append("\\f", 2); break;
        default: {
            const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
            out_.append(escaped, 6);
        }
        }
    }
    out_.append(data + runStart, size - runStart);
    out_.append('"');
}

void JsonWriter::writeBase64(QByteArrayView bytes) {
    const qsizetype length = base64::encodedLength(bytes.size());
    const qsizetype at = out_.size();
    out_.resize(at + length + 2);
    char* dst = out_.data() + at;
    dst[0] = '"';
    base64::encodeInto(bytes, dst + 1);
    dst[length + 1] = '"';
}

void JsonWriter::writeUuid(const QUuid& value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const QByteArray raw = value.toRfc4122();
    char text[38];
    char* dst = text;
    *dst++ = '"';
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *dst++ = '-';
        const auto byte = static_cast<unsigned char>(raw[i]);
        *dst++ = kHex[byte >> 4];
        *dst++ = kHex[byte & 15];
    }
    *dst++ = '"';
    out_.append(text, dst - text);
}

} // namespace vantle
