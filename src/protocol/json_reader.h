#pragma once

#include <QByteArrayView>
#include <string>
#include <string_view>

namespace vantle {

// A pull reader over one JSON text (RFC 8259, UTF-8). It builds no document:
// the record decoders walk the text once and copy out only what they keep, so
// large base64 strings are read in place.
//
// Every read either succeeds or leaves the reader failed; callers stop at the
// first failure. Nesting is limited so that hostile input cannot exhaust the
// stack.
class JsonReader {
public:
    enum class Token { object, array, string, number, boolean, null, invalid };
    static constexpr int kMaxDepth = 512;

    explicit JsonReader(QByteArrayView text);

    bool failed() const { return failed_; }
    // Kind of the next value; `invalid` where no value can start.
    Token peek();

    // Consumes a null if one is next.
    bool consumeNull();
    bool readBool(bool& value);
    // The view stays valid until the next string is read.
    bool readString(std::string_view& value);
    // The number exactly as written, checked against the JSON grammar.
    bool readNumber(std::string_view& token);

    bool enterObject();
    // Reads the next key and its colon; false once the object is closed (or on failure).
    bool nextKey(std::string_view& key);
    bool enterArray();
    // True when another element follows; false once the array is closed (or on failure).
    bool nextElement();

    bool skipValue();
    // True when nothing but whitespace is left.
    bool finish();

private:
    void skipWhitespace();
    bool fail();
    bool expect(char c);
    bool readLiteral(std::string_view word);
    bool enter(Token container);
    // Steps past the comma before the next item; false once `close` ends the container.
    bool nextItem(char close);
    bool readEscapedRest(const char* start, std::string_view& value);
    bool copyUtf8Sequence();
    bool readHex4(unsigned& value);
    void appendCodePoint(unsigned codePoint);

    const char* p_;
    const char* end_;
    int depth_ = 0;
    bool failed_ = false;
    bool atFirstItem_ = false;
    std::string scratch_;
};

} // namespace vantle
