#include "transcripts/rfc3339.h"

#include <cstdint>

namespace vantle {

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

class Cursor {
public:
    explicit Cursor(QStringView text) : text_(text) {}

    bool digits(int count, int& value) {
        value = 0;
        for (int i = 0; i < count; ++i) {
            if (pos_ >= text_.size())
                return false;
            const char16_t c = text_[pos_].unicode();
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c - u'0');
            ++pos_;
        }
        return true;
    }
    bool literal(char16_t c) {
        if (pos_ < text_.size() && text_[pos_].unicode() == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool literalEither(char16_t a, char16_t b) { return literal(a) || literal(b); }
    bool isDigitHere() const {
        return pos_ < text_.size() && text_[pos_] >= u'0' && text_[pos_] <= u'9';
    }
    char16_t peek() const { return pos_ < text_.size() ? text_[pos_].unicode() : 0; }
    void skip() { ++pos_; }
    bool atEnd() const { return pos_ == text_.size(); }

private:
    QStringView text_;
    qsizetype pos_ = 0;
};

} // namespace

std::optional<double> parseRfc3339(QStringView text) {
    Cursor c(text);
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!c.digits(4, year) || !c.literal(u'-') || !c.digits(2, month) || !c.literal(u'-') ||
        !c.digits(2, day) || !c.literalEither(u'T', u't') || !c.digits(2, hour) ||
        !c.literal(u':') || !c.digits(2, minute) || !c.literal(u':') || !c.digits(2, second))
        return std::nullopt;
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour > 23 ||
        minute > 59 || second > 60)
        return std::nullopt;

    double fraction = 0;
    if (c.literal(u'.')) {
        if (!c.isDigitHere())
            return std::nullopt;
        // Nanoseconds are all a double keeps next to today's seconds.
        std::int64_t numerator = 0;
        std::int64_t denominator = 1;
        while (c.isDigitHere()) {
            if (denominator < 1'000'000'000) {
                numerator = numerator * 10 + (c.peek() - u'0');
                denominator *= 10;
            }
            c.skip();
        }
        fraction = double(numerator) / double(denominator);
    }

    int offsetSeconds = 0;
    if (!c.literalEither(u'Z', u'z')) {
        const char16_t sign = c.peek();
        if (sign != u'+' && sign != u'-')
            return std::nullopt;
        c.skip();
        int offsetHours = 0, offsetMinutes = 0;
        if (!c.digits(2, offsetHours) || !c.literal(u':') || !c.digits(2, offsetMinutes) ||
            offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 60 + offsetMinutes) * 60 * (sign == u'-' ? -1 : 1);
    }
    if (!c.atEnd())
        return std::nullopt;

    const std::int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
    const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offsetSeconds;
    return double(seconds) + fraction;
}

} // namespace vantle
