#pragma once

#include <QRegularExpression>
#include <QStringView>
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
// The first `n` characters (all of `s` when it is shorter).
QStringView firstCharacters(QStringView s, qsizetype n);
// Number of characters before the code unit at `pos`.
qsizetype characterPosition(QStringView s, qsizetype pos);
bool startsWithCharacters(QStringView s, QStringView prefix);
bool endsWithCharacters(QStringView s, QStringView suffix);
// True when one of the line's characters is one of the single-code-unit `glyphs`.
bool holdsGlyph(QStringView line, QStringView glyphs);

bool containsAny(QStringView text, std::span<const QStringView> phrases);

// Decimal digits only (no sign), within a signed 64-bit integer.
std::optional<qint64> parseDigits(QStringView s);

// A pattern compiled once with Unicode-aware \s, \d and \b.
QRegularExpression compiledPattern(const QString& pattern, bool caseInsensitive = false);

} // namespace vantle::screen_text
