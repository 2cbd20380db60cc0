#pragma once

#include <QRegularExpression>
#include <QStringView>
#include <algorithm>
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
// phrase: screens are classified twice a second per session. Every phrase
// holds one of its first `step_` character pairs at a position the search
// samples, so only every `step_`-th position of the text is looked at.
class PhraseSet {
public:
    constexpr explicit PhraseSet(std::span<const QStringView> phrases) : phrases_(phrases) {
        const size_t count = std::min<size_t>(phrases.size(), 64);
        qsizetype shortest = count ? phrases[0].size() : 1;
        for (size_t i = 0; i < count; ++i)
            shortest = std::min(shortest, phrases[i].size());
        step_ = std::max<qsizetype>(1, shortest - 1);
        for (size_t i = 0; i < count; ++i) {
            const char16_t first = phrases[i].front().unicode();
            if (first < 128)
                asciiFirst_[first] |= quint64(1) << i;
            else
                otherFirst_ |= quint64(1) << i;
            if (phrases[i].size() > 1) {
                for (qsizetype k = 0; k < step_; ++k)
                    markPair(phrases[i][k].unicode(), phrases[i][k + 1].unicode());
            } else {
                for (char16_t second = 0; second < 64; ++second)
                    markPair(first, second);
            }
        }
    }

    bool foundIn(QStringView text) const;

private:
    // Character pairs of the phrases, hashed to 12 bits: most sampled positions fail here.
    static constexpr unsigned pairHash(char16_t a, char16_t b) {
        return (a & 63u) << 6 | (b & 63u);
    }
    constexpr void markPair(char16_t a, char16_t b) {
        pairs_[pairHash(a, b) / 64] |= quint64(1) << (pairHash(a, b) % 64);
    }
    constexpr bool pairMarked(char16_t a, char16_t b) const {
        return pairs_[pairHash(a, b) / 64] >> (pairHash(a, b) % 64) & 1;
    }

    bool startsAt(const char16_t* text, qsizetype left) const;

    std::span<const QStringView> phrases_;
    qsizetype step_ = 1;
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
