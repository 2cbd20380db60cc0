#pragma once

#include <QRegularExpression>
#include <QStringView>
#include <array>
#include <optional>
#include <span>

// Text primitives of the screen classifiers. Lengths and positions count
// user-perceived characters (grapheme clusters), not UTF-16 code units.
namespace vantle::screen_text {

// The Unicode space separators and tab; line breaks are not white space.
bool isWhite(char16_t c);
QStringView trimWhite(QStringView s);
// Removes every code point of `set` from both ends (all sets are BMP-only).
QStringView trimSet(QStringView s, QStringView set);
bool isBlank(QStringView s);

bool isCharacterBoundary(QStringView s, qsizetype pos);
qsizetype characterCount(QStringView s);
// characterCount(s) > n, without counting further than needed.
bool longerThan(QStringView s, qsizetype n);
// The first `n` characters (all of `s` when it is shorter).
QStringView firstCharacters(QStringView s, qsizetype n);
// Number of characters before the code unit at `pos`.
qsizetype characterPosition(QStringView s, qsizetype pos);
bool startsWithCharacters(QStringView s, QStringView prefix);
bool endsWithCharacters(QStringView s, QStringView suffix);
// Whether the lower-cased `s` starts with the lower-case ASCII `prefix`, as whole
// characters; lower-cases only when non-ASCII text is in the way.
bool lowerStartsWith(QStringView s, QStringView prefix);
// QStringView::contains, for needles that open with a rare character: that
// character is searched vectorised, where Qt runs a rolling hash over short needles.
bool containsFromRare(QStringView text, QStringView needle);
// True when one of the line's characters is one of the single-code-unit `glyphs`.
bool holdsGlyph(QStringView line, QStringView glyphs);

// A phrase table searched in one pass over a text, instead of one pass per
// phrase: screens are classified twice a second per session.
class PhraseSet {
public:
    constexpr explicit PhraseSet(std::span<const QStringView> phrases) : phrases_(phrases) {
        for (size_t i = 0; i < phrases.size() && i < 64; ++i) {
            const char16_t first = phrases[i].front().unicode();
            if (first < 128)
                asciiFirst_[first] |= quint64(1) << i;
            else
                otherFirst_ |= quint64(1) << i;
            if (phrases[i].size() > 1) {
                markPair(first, phrases[i][1].unicode());
            } else {
                for (char16_t second = 0; second < 64; ++second)
                    markPair(first, second);
            }
        }
    }

    bool foundIn(QStringView text) const;

private:
    // Pairs of leading characters, hashed to 12 bits: most text positions fail here.
    static constexpr unsigned pairHash(char16_t a, char16_t b) {
        return (a & 63u) << 6 | (b & 63u);
    }
    constexpr void markPair(char16_t a, char16_t b) {
        pairs_[pairHash(a, b) / 64] |= quint64(1) << (pairHash(a, b) % 64);
    }
    constexpr bool pairMarked(char16_t a, char16_t b) const {
        return pairs_[pairHash(a, b) / 64] >> (pairHash(a, b) % 64) & 1;
    }

    std::span<const QStringView> phrases_;
    std::array<quint64, 64> pairs_{};
    std::array<quint64, 128> asciiFirst_{};
    quint64 otherFirst_ = 0;
};

bool containsAny(QStringView text, const PhraseSet& phrases);
bool containsAny(QStringView text, std::span<const QStringView> phrases);

// Decimal digits only (no sign), within a signed 64-bit integer.
std::optional<qint64> parseDigits(QStringView s);

// A pattern compiled once with Unicode-aware \s, \d and \b.
QRegularExpression compiledPattern(const QString& pattern, bool caseInsensitive = false);

} // namespace vantle::screen_text
