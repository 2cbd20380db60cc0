#include "protocol/json_reader.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define VANTLE_JSON_AVX2 1
#endif

namespace vantle {

namespace {

// Bytes that end the fast run inside a string: quote, backslash, control
// characters and every non-ASCII byte (which needs UTF-8 checking).
constexpr std::array<bool, 256> makeStopTable() {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    return table;
}
constexpr auto kStringStop = makeStopTable();

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Advances over plain string bytes eight at a time: a word is plain when it
// holds no quote, no backslash, no control character and no non-ASCII byte.
const char* skipPlainWords(const char* p, const char* end) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (end - p >= 8) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        const std::uint64_t quote = w ^ (ones * '"');
        const std::uint64_t backslash = w ^ (ones * '\\');
        // A byte is flagged when it is zero after the xor, below 0x20, or has its high bit set.
        const std::uint64_t special =
            ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | (w - ones * 0x20) | w;
        if (special & highs)
            break;
        p += 8;
    }
    return p;
}

#ifdef VANTLE_JSON_AVX2
// The same 32 bytes at a time: base64 strings of output chunks run to hundreds
// of KiB, and this scan is most of reading them.
__attribute__((target("avx2"))) const char* skipPlainVectors(const char* p, const char* end) {
    const __m256i quote = _mm256_set1_epi8('"');
    const __m256i backslash = _mm256_set1_epi8('\\');
    const __m256i lastControl = _mm256_set1_epi8(0x1f);
    while (end - p >= 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i control = _mm256_cmpeq_epi8(_mm256_max_epu8(v, lastControl), lastControl);
        const __m256i special = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(v, quote), _mm256_cmpeq_epi8(v, backslash)), control);
        // Non-ASCII bytes show in the sign bits of `v` itself.
        const auto mask = std::uint32_t(_mm256_movemask_epi8(_mm256_or_si256(special, v)));
        if (mask != 0)
            return p + __builtin_ctz(mask);
        p += 32;
    }
    return p;
}

const char* skipPlain(const char* p, const char* end) {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        p = skipPlainVectors(p, end);
    return skipPlainWords(p, end);
}
#else
const char* skipPlain(const char* p, const char* end) {
    return skipPlainWords(p, end);
}
#endif

// Length of the valid UTF-8 sequence at `p`, or 0 when it is malformed
// (overlong forms, surrogates and values past U+10FFFF included).
int utf8SequenceLength(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    auto cont = [&](int i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return p + i < end && p[i] >= lo && p[i] <= hi;
    };
    if (lead >= 0xC2 && lead <= 0xDF)
        return cont(1) ? 2 : 0;
    if (lead == 0xE0)
        return cont(1, 0xA0) && cont(2) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    if (lead == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (lead == 0xF0)
        return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (lead == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

} // namespace

JsonReader::JsonReader(QByteArrayView text) : p_(text.data()), end_(text.data() + text.size()) {
    if (!p_)
        p_ = end_ = "";
}

bool JsonReader::fail() {
    failed_ = true;
    return false;
}

void JsonReader::skipWhitespace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
        ++p_;
}

bool JsonReader::expect(char c) {
    skipWhitespace();
    if (p_ < end_ && *p_ == c) {
        ++p_;
        return true;
    }
    return fail();
}

JsonReader::Token JsonReader::peek() {
    if (failed_)
        return Token::invalid;
    skipWhitespace();
    if (p_ == end_)
        return Token::invalid;
    switch (*p_) {
    case '{': return Token::object;
    case '[': return Token::array;
    case '"': return Token::string;
    case 't':
    case 'f': return Token::boolean;
    case 'n': return Token::null;
    default: return *p_ == '-' || isDigit(*p_) ? Token::number : Token::invalid;
    }
}

bool JsonReader::readLiteral(std::string_view word) {
    if (std::string_view(p_, std::size_t(end_ - p_)).substr(0, word.size()) != word)
        return fail();
    p_ += word.size();
    return true;
}

bool JsonReader::consumeNull() {
    if (peek() != Token::null)
        return false;
    return readLiteral("null");
}

bool JsonReader::readBool(bool& value) {
    if (peek() != Token::boolean)
        return fail();
    value = *p_ == 't';
    return readLiteral(value ? "true" : "false");
}

bool JsonReader::readNumber(std::string_view& token) {
    if (peek() != Token::number)
        return fail();
    const char* start = p_;
    if (*p_ == '-')
        ++p_;
    if (p_ < end_ && *p_ == '0') {
        ++p_;
    } else if (p_ < end_ && isDigit(*p_)) {
        while (p_ < end_ && isDigit(*p_))
            ++p_;
    } else {
        return fail();
    }
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        if (p_ == end_ || !isDigit(*p_))
            return fail();
        while (p_ < end_ && isDigit(*p_))
            ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
            ++p_;
        if (p_ == end_ || !isDigit(*p_))
            return fail();
        while (p_ < end_ && isDigit(*p_))
            ++p_;
    }
    token = std::string_view(start, std::size_t(p_ - start));
    return true;
}

bool JsonReader::readString(std::string_view& value) {
    if (peek() != Token::string)
        return fail();
    const char* start = ++p_;
    for (;;) {
        p_ = skipPlain(p_, end_);
        while (p_ < end_ && !kStringStop[static_cast<unsigned char>(*p_)])
            ++p_;
        if (p_ == end_)
            return fail();
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            value = std::string_view(start, std::size_t(p_ - start));
            ++p_;
            return true;
        }
        if (c == '\\')
            return readEscapedRest(start, value);
        if (c < 0x20)
            return fail();
        const int length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                              reinterpret_cast<const unsigned char*>(end_));
        if (length == 0)
            return fail();
        p_ += length;
    }
}

bool JsonReader::copyUtf8Sequence() {
    const int length = utf8SequenceLength(reinterpret_cast<const unsigned char*>(p_),
                                          reinterpret_cast<const unsigned char*>(end_));
    if (length == 0)
        return fail();
    scratch_.append(p_, std::size_t(length));
    p_ += length;
    return true;
}

bool JsonReader::readHex4(unsigned& value) {
    if (end_ - p_ < 4)
        return fail();
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = *p_++;
        unsigned digit;
        if (isDigit(c))
            digit = unsigned(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            return fail();
        value = value * 16 + digit;
    }
    return true;
}

void JsonReader::appendCodePoint(unsigned cp) {
    if (cp < 0x80) {
        scratch_.push_back(char(cp));
    } else if (cp < 0x800) {
        scratch_.push_back(char(0xC0 | (cp >> 6)));
        scratch_.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        scratch_.push_back(char(0xE0 | (cp >> 12)));
        scratch_.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        scratch_.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        scratch_.push_back(char(0xF0 | (cp >> 18)));
        scratch_.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        scratch_.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        scratch_.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Slow path, taken at the first backslash: the decoded text goes to scratch_.
bool JsonReader::readEscapedRest(const char* start, std::string_view& value) {
    scratch_.assign(start, std::size_t(p_ - start));
    for (;;) {
        if (p_ == end_)
            return fail();
        const auto c = static_cast<unsigned char>(*p_);
        if (c == '"') {
            ++p_;
            value = scratch_;
            return true;
        }
        if (c < 0x20)
            return fail();
        if (c >= 0x80) {
            if (!copyUtf8Sequence())
                return false;
            continue;
        }
        if (c != '\\') {
            scratch_.push_back(char(c));
            ++p_;
            continue;
        }
        if (++p_ == end_)
            return fail();
        const char e = *p_++;
        switch (e) {
        case '"': scratch_.push_back('"'); break;
        case '\\': scratch_.push_back('\\'); break;
        case '/': scratch_.push_back('/'); break;
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case 'u': {
            unsigned unit;
            if (!readHex4(unit))
                return false;
            if (unit >= 0xDC00 && unit <= 0xDFFF)
                return fail(); // a low surrogate with no high one before it
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                unsigned low;
                if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u')
                    return fail();
                p_ += 2;
                if (!readHex4(low))
                    return false;
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail();
                unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            appendCodePoint(unit);
            break;
        }
        default: return fail();
        }
    }
}

bool JsonReader::enter(Token container) {
    if (peek() != container || depth_ >= kMaxDepth)
        return fail();
    ++p_;
    ++depth_;
    atFirstItem_ = true;
    return true;
}

bool JsonReader::nextItem(char close) {
    if (failed_)
        return false;
    skipWhitespace();
    if (p_ < end_ && *p_ == close) {
        ++p_;
        --depth_;
        atFirstItem_ = false;
        return false;
    }
    if (!atFirstItem_ && !expect(','))
        return false;
    atFirstItem_ = false;
    return true;
}

bool JsonReader::enterObject() {
    return enter(Token::object);
}

bool JsonReader::nextKey(std::string_view& key) {
    if (!nextItem('}'))
        return false;
    skipWhitespace();
    if (p_ == end_ || *p_ != '"')
        return fail();
    return readString(key) && expect(':');
}

bool JsonReader::enterArray() {
    return enter(Token::array);
}

bool JsonReader::nextElement() {
    return nextItem(']');
}

bool JsonReader::skipValue() {
    std::string_view ignored;
    bool flag;
    switch (peek()) {
    case Token::object:
        if (!enterObject())
            return false;
        while (nextKey(ignored))
            if (!skipValue())
                return false;
        return !failed_;
    case Token::array:
        if (!enterArray())
            return false;
        while (nextElement())
            if (!skipValue())
                return false;
        return !failed_;
    case Token::string: return readString(ignored);
    case Token::number: return readNumber(ignored);
    case Token::boolean: return readBool(flag);
    case Token::null: return consumeNull();
    case Token::invalid: return fail();
    }
    return fail();
}

bool JsonReader::finish() {
    if (failed_)
        return false;
    skipWhitespace();
    return p_ == end_ || fail();
}

} // namespace vantle
