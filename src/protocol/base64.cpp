#include "protocol/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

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

// Every 12-bit value as its two alphabet characters, so one lookup yields two
// output bytes.
constexpr std::array<char, 8192> makePairTable() {
    std::array<char, 8192> table{};
    for (int i = 0; i < 4096; ++i) {
        table[2 * i] = kAlphabet[i >> 6];
        table[2 * i + 1] = kAlphabet[i & 63];
    }
    return table;
}

constexpr auto kPairs = makePairTable();

// The decode table pre-shifted for each of the four positions of a quad;
// an invalid character sets bit 31.
constexpr std::array<std::uint32_t, 256> makeShiftedTable(int shift) {
    std::array<std::uint32_t, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = kDecode[c] == kInvalid ? 0x80000000u : std::uint32_t(kDecode[c]) << shift;
    return table;
}

constexpr auto kDecode0 = makeShiftedTable(18);
constexpr auto kDecode1 = makeShiftedTable(12);
constexpr auto kDecode2 = makeShiftedTable(6);
constexpr auto kDecode3 = makeShiftedTable(0);

} // namespace

qsizetype encodedLength(qsizetype byteCount) {
    return (byteCount + 2) / 3 * 4;
}

void encodeInto(QByteArrayView bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    for (; i + 3 <= size; i += 3) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) |
                                std::uint32_t(in[i + 2]);
        std::memcpy(out, &kPairs[2 * (n >> 12)], 2);
        std::memcpy(out + 2, &kPairs[2 * (n & 0xfff)], 2);
        out += 4;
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
        const std::uint32_t n =
            kDecode0[src[0]] | kDecode1[src[1]] | kDecode2[src[2]] | kDecode3[src[3]];
        if (n & 0x80000000u)
            return std::nullopt;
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
