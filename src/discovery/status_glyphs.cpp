#include "discovery/status_glyphs.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>

namespace vantle {

namespace {

constexpr std::array<char16_t, 11> kStatusCharacters{u'\u2733', u'\u2810', u'\u2802', u'\u2804',
                                                     u'\u2806', u'\u2807', u'\u280B', u'\u2819',
                                                     u'\u2838', u'\u2834', u'\u2826'};
constexpr std::array<char16_t, 13> kLeadingGlyphs{
    u'\u2733', u'\u2714', u'\u2717', u'\u2810', u'\u2802', u'\u2804', u'\u2806',
    u'\u2807', u'\u280B', u'\u2819', u'\u2838', u'\u2834', u'\u2826'};

// Calls `visit` with each user-perceived character until it returns false, so
// that a glyph joined with a variation selector counts as another character.
template <typename Visit> void forEachCharacter(const QString& text, Visit&& visit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = finder.toNextBoundary();
        if (end <= start)
            end = text.size();
        if (!visit(QStringView(text).sliced(start, end - start), start))
            return;
        start = end;
    }
}

template <size_t N> bool isOneOf(QStringView character, const std::array<char16_t, N>& set) {
    return character.size() == 1 &&
           std::find(set.begin(), set.end(), character.front().unicode()) != set.end();
}

} // namespace

bool ProcessScanner::hasStatusGlyph(const QString& text) {
    bool found = false;
    forEachCharacter(text, [&](QStringView character, qsizetype) {
        found = isOneOf(character, kStatusCharacters);
        return !found;
    });
    return found;
}

QString stripStatusGlyphs(const QString& text) {
    qsizetype keepFrom = text.size();
    forEachCharacter(text, [&](QStringView character, qsizetype start) {
        if (character == u" " || isOneOf(character, kLeadingGlyphs))
            return true;
        keepFrom = start;
        return false;
    });
    return text.mid(keepFrom);
}

} // namespace vantle
