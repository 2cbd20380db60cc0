#include "protocol/base64.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANTLE_BASE64_AVX2 1
#endif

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

#ifdef VANTLE_BASE64_AVX2
// Output chunks are base64 inside JSON inside base64 several layers deep, so
// these loops carry most of a sealed message's cost. With AVX2 a step codes
// 24 bytes to 32 characters and back (the well-known shuffle and multiply
// method); the scalar loops do the rest and every check the vector step
// declines, so results are exactly the scalar ones.

bool hasAvx2() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available;
}

// Encodes whole 24-byte steps while 28 bytes can be read; gives bytes consumed.
__attribute__((target("avx2"))) qsizetype encodeAvx2(const unsigned char* in, qsizetype size,
                                                     char* out) {
    const __m256i spread = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, //
                                            1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
    // Offsets from a 6-bit value to its character, by range: A-Z, a-z, 0-9, '+', '/'.
    const __m256i offsets =
        _mm256_setr_epi8(65, 71, -4, -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0, 65, 71, -4,
                         -4, -4, -4, -4, -4, -4, -4, -4, -4, -19, -16, 0, 0);
    qsizetype i = 0;
    for (; size - i >= 28; i += 24, out += 32) {
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 12));
        __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        v = _mm256_shuffle_epi8(v, spread);
        // Four 6-bit values per 32-bit word, one per byte.
        const __m256i t0 = _mm256_and_si256(v, _mm256_set1_epi32(0x0FC0FC00));
        const __m256i t1 = _mm256_mulhi_epu16(t0, _mm256_set1_epi32(0x04000040));
        const __m256i t2 = _mm256_and_si256(v, _mm256_set1_epi32(0x003F03F0));
        const __m256i t3 = _mm256_mullo_epi16(t2, _mm256_set1_epi32(0x01000010));
        const __m256i values = _mm256_or_si256(t1, t3);
        __m256i range = _mm256_subs_epu8(values, _mm256_set1_epi8(51));
        range = _mm256_sub_epi8(range, _mm256_cmpgt_epi8(values, _mm256_set1_epi8(25)));
        const __m256i text = _mm256_add_epi8(values, _mm256_shuffle_epi8(offsets, range));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), text);
    }
    return i;
}

// Decodes whole 32-character steps of alphabet characters only; stops at the
// first step holding anything else ('=' included). Gives characters consumed.
__attribute__((target("avx2"))) qsizetype decodeAvx2(const unsigned char* in, qsizetype size,
                                                     unsigned char* out) {
    // A character is valid when its low-nibble and high-nibble classes share no bit.
    const __m256i classLow =
        _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
    const __m256i classHigh =
        _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                         0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
    const __m256i shifts =
        _mm256_setr_epi8(0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 19, 4,
                         -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i slash = _mm256_set1_epi8(0x2F);
    const __m256i pack = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                          1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    qsizetype i = 0;
    for (; size - i >= 32; i += 32, out += 24) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + i));
        const __m256i high = _mm256_and_si256(_mm256_srli_epi32(v, 4), slash);
        const __m256i low = _mm256_and_si256(v, slash);
        if (!_mm256_testz_si256(_mm256_shuffle_epi8(classLow, low),
                                _mm256_shuffle_epi8(classHigh, high)))
            break;
        const __m256i isSlash = _mm256_cmpeq_epi8(v, slash);
        v = _mm256_add_epi8(v, _mm256_shuffle_epi8(shifts, _mm256_add_epi8(isSlash, high)));
        // Four 6-bit values to three bytes per word, then the words packed.
        const __m256i pairs = _mm256_maddubs_epi16(v, _mm256_set1_epi32(0x01400140));
        __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        words = _mm256_shuffle_epi8(words, pack);
        words = _mm256_permutevar8x32_epi32(words, lanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(words));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm256_extracti128_si256(words, 1));
    }
    return i;
}
#endif

} // namespace

qsizetype encodedLength(qsizetype byteCount) {
    return (byteCount + 2) / 3 * 4;
}

void encodeInto(QByteArrayView bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
#ifdef VANTLE_BASE64_AVX2
    if (hasAvx2()) {
        i = encodeAvx2(in, size, out);
        out += i / 3 * 4;
    }
#endif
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

bool decodeInto(QByteArrayView text, QByteArray& out) {
    const qsizetype size = text.size();
    if (size % 4 != 0)
        return false;
    if (size == 0) {
        out = QByteArray();
        return true;
    }
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    const int padding = in[size - 1] == '=' ? (in[size - 2] == '=' ? 2 : 1) : 0;

    out.resize(size / 4 * 3 - padding);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    qsizetype fullQuads = size / 4 - (padding ? 1 : 0);
    const unsigned char* src = in;
#ifdef VANTLE_BASE64_AVX2
    if (hasAvx2()) {
        const qsizetype done = decodeAvx2(in, fullQuads * 4, dst);
        src += done;
        dst += done / 4 * 3;
        fullQuads -= done / 4;
    }
#endif
    for (qsizetype q = 0; q < fullQuads; ++q, src += 4) {
        const std::uint32_t n =
            kDecode0[src[0]] | kDecode1[src[1]] | kDecode2[src[2]] | kDecode3[src[3]];
        if (n & 0x80000000u)
            return false;
        *dst++ = static_cast<unsigned char>(n >> 16);
        *dst++ = static_cast<unsigned char>(n >> 8);
        *dst++ = static_cast<unsigned char>(n);
    }
    if (padding) {
        const std::uint32_t a = kDecode[src[0]], b = kDecode[src[1]];
        const std::uint32_t c = padding == 2 ? 0 : kDecode[src[2]];
        if ((a | b | c) & 0x80)
            return false;
        const std::uint32_t n = (a << 18) | (b << 12) | (c << 6);
        *dst++ = static_cast<unsigned char>(n >> 16);
        if (padding == 1)
            *dst++ = static_cast<unsigned char>(n >> 8);
    }
    return true;
}

std::optional<QByteArray> decode(QByteArrayView text) {
    QByteArray out;
    if (!decodeInto(text, out))
        return std::nullopt;
    return out;
}

} // namespace vantle::base64
