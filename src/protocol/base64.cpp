#include "protocol/base64.h"

#include <array>
#include <cstdint>

namespace vantle::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xff;

constexpr std::array<std::uint8_t, 256> makeDecodeTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& entry : table)
        entry = kInvalid;
    for (std::uint8_t i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kDecode = makeDecodeTable();

} // namespace

qsizetype encodedLength(qsizetype byteCount) { return (byteCount + 2) / 3 * 4; }

void encodeInto(QByteArrayView bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) |
                                std::uint32_t(in[i + 2]);
        *out++ = kAlphabet[(n >> 18) & 63];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = kAlphabet[(n >> 6) & 63];
        *out++ = kAlphabet[n & 63];
    }
    const qsizetype rest = size - i;
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t(in[i]) << 16;
        *out++ = kAlphabet[(n >> 18) & 63];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = '=';
        *out++ = '=';
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
        *out++ = kAlphabet[(n >> 18) & 63];
        *out++ = kAlphabet[(n >> 12) & 63];
        *out++ = kAlphabet[(n >> 6) & 63];
        *out++ = '=';
    }
}

QByteArray encode(QByteArrayView bytes) {
    QByteArray out(encodedLength(bytes.size()), Qt::Uninitialized);
    encodeInto(bytes, out.data());
    return out;
}

std::optional<QByteArray> decode(QByteArrayView text) {
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return std::nullopt;
    if (size == 0)
        return QByteArray();
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const int padding = in[size - 1] == '=' ? (in[size - 2] == '=' ? 2 : 1) : 0;

    QByteArray out(size / 4 * 3 - padding, Qt::Uninitialized);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const qsizetype fullQuads = size / 4 - (padding ? 1 : 0);
    const unsigned char* src = in;
    for (qsizetype q = 0; q < fullQuads; ++q, src += 4) {
        const std::uint32_t a = kDecode[src[0]], b = kDecode[src[1]], c = kDecode[src[2]],
                            d = kDecode[src[3]];
        // Any invalid byte sets the high bits, so one test covers all four.
        if ((a | b | c | d) & 0x80)
            return std::nullopt;
        const std::uint32_t n = (a << 18) | (b << 12) | (c << 6) | d;
        *dst++ = static_cast<unsigned char>(n >> 16);
        *dst++ = static_cast<unsigned char>(n >> 8);
        *dst++ = static_cast<unsigned char>(n);
    }
    if (padding) {
        const std::uint32_t a = kDecode[src[0]], b = kDecode[src[1]];
        const std::uint32_t c = padding == 2 ? 0 : kDecode[src[2]];
        if ((a | b | c) & 0x80)
            return std::nullopt;
        const std::uint32_t n = (a << 18) | (b << 12) | (c << 6);
        *dst++ = static_cast<unsigned char>(n >> 16);
        if (padding == 1)
            *dst++ = static_cast<unsigned char>(n >> 8);
    }
    return out;
}

} // namespace vantle::base64
