#pragma once

namespace vantle {

// UTF-8 decoded a byte at a time, across the reads it comes split over, as a
// terminal decodes it: each broken or cut sequence gives one U+FFFD.
class Utf8Stream {
public:
    static constexpr char32_t kReplacement = 0xFFFD;

    // Whether a character is under way.
    bool midway() const { return owed_ > 0; }
    // A character cut by a control is dropped.
    void drop() { owed_ = 0; }

    // Hands `put` what `byte` ends: nothing, a character, or a replacement
    // for the sequence it cut followed by its own.
    template <typename Put>
    void feed(unsigned char byte, Put&& put) {
        if (owed_ > 0) {
            if ((byte & 0xC0) == 0x80) {
                value_ = (value_ << 6) | (byte & 0x3F);
                if (--owed_ == 0) {
                    const bool valid = value_ >= least_ && value_ <= 0x10FFFF &&
                                       (value_ < 0xD800 || value_ > 0xDFFF);
                    put(valid ? value_ : kReplacement);
                }
                return;
            }
            // Cut short: broken, and the byte begins anew.
            owed_ = 0;
            put(kReplacement);
        }
        if (byte < 0x80) {
            put(char32_t(byte));
        } else if (byte >= 0xC2 && byte <= 0xF4) {
            owed_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
            least_ = owed_ == 3 ? 0x10000 : owed_ == 2 ? 0x800 : 0x80;
            value_ = byte & (0x3F >> owed_);
        } else {
            put(kReplacement);
        }
    }

private:
    int owed_ = 0;
    char32_t value_ = 0;
    char32_t least_ = 0; // the least value of its length
};

} // namespace vantle
