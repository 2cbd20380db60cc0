// Character counting and trimming: lengths on screen are user-perceived
// characters, and only spaces and tabs are white space.
#include "state/classifier/screen_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>

namespace vantle::screen_text {
namespace {

TEST(ScreenText, CountsUserPerceivedCharacters) {
    struct Case {
        QString text;
        qsizetype count;
    };
    const std::vector<Case> cases{
        {"", 0},
        {"plain ascii", 11},
        {"e\u0301", 1},            // combining accent
        {"👍🏽", 1},           // emoji with skin tone (surrogates)
        {"👩‍💻 dev", 5},    // ZWJ sequence
        {"🇩🇪", 1},                 // flag from regional indicators
        {"한국어", 3},             // precomposed Hangul
        {"\u1100\u1161\u11A8", 1}, // conjoining jamo
        {"⠋ Working…", 10},
        {"a\r\nb", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(characterCount(c.text), c.count) << qPrintable(c.text);
}

TEST(ScreenText, CutsAndPositionsOnCharacterBoundaries) {
    const QString text = "ae\u0301👍🏽z";
    EXPECT_EQ(firstCharacters(text, 2), QStringView(u"ae\u0301"));
    EXPECT_EQ(firstCharacters(text, 3), QStringView(u"ae\u0301👍🏽"));
    EXPECT_EQ(firstCharacters(text, 10), QStringView(text));
    EXPECT_EQ(firstCharacters(text, 0), QStringView());
    EXPECT_EQ(characterPosition(text, text.indexOf(u'z')), 3);

    EXPECT_TRUE(endsWithCharacters(u"Proceed?", u"?"));
    EXPECT_FALSE(endsWithCharacters(u"Proceed?\u0301", u"?"));
    EXPECT_FALSE(endsWithCharacters(u"Proceed?\u0301", u"\u0301"));
    EXPECT_TRUE(startsWithCharacters(u"$ make", u"$"));
    EXPECT_FALSE(startsWithCharacters(u"$\u20DD make", u"$"));
}

TEST(ScreenText, GlyphsCountOnlyAsWholeCharacters) {
    EXPECT_TRUE(holdsGlyph(u"  ⠋ Working", u"⠋⠙"));
    EXPECT_FALSE(holdsGlyph(u"  ⠋\u0301 Working", u"⠋⠙"));
    EXPECT_FALSE(holdsGlyph(u"plain text", u"⠋⠙"));
    // U+2733 is an emoji; joined into a ZWJ sequence it is no longer a star glyph.
    EXPECT_FALSE(holdsGlyph(u"❤\u200D✳", u"✳"));
}

// The quick searches must agree with a plain search wherever the needle sits:
// at any offset, at either end, cut short, or split by a line break. Tables
// of long phrases are searched at sampled positions only, short ones everywhere.
TEST(ScreenText, QuickSearchesAgreeWithPlainSearch) {
    static constexpr std::array<QStringView, 5> shortPhrases{u"/e", u"(y/n)", u" y/n ",
                                                             u"do you want", u"⇅"};
    static constexpr std::array<QStringView, 5> longPhrases{u"(y/n)", u" y/n ", u"do you want",
                                                            u"esc to interrupt", u"y/n/e/d"};
    const std::vector<QString> around{"",           "x", "ab",   "abc",
                                      "run this? ", "/", "(y/n", "do you wan"};
    for (const std::span<const QStringView> phrases :
         {std::span<const QStringView>(shortPhrases), std::span<const QStringView>(longPhrases)}) {
        const PhraseSet set(phrases);
        for (QStringView phrase : phrases) {
            const QStringList middles{
                phrase.toString(), phrase.chopped(1).toString(), phrase.sliced(1).toString(),
                phrase.first(1).toString() + "\n" + phrase.sliced(1).toString()};
            for (const QString& before : around) {
                for (const QString& after : around) {
                    for (const QString& middle : middles) {
                        const QString text = before + middle + after;
                        const bool any =
                            std::any_of(phrases.begin(), phrases.end(),
                                        [&](QStringView p) { return text.contains(p); });
                        EXPECT_EQ(set.foundIn(text), any) << qPrintable(text);
                        EXPECT_EQ(containsFromRare(text, phrase), text.contains(phrase))
                            << qPrintable(text) << " / " << qPrintable(phrase.toString());
                    }
                }
            }
        }
    }
}

TEST(ScreenText, WhiteSpaceIsSpaceSeparatorsAndTabOnly) {
    EXPECT_EQ(trimWhite(u"\t\u00A0 text \u3000\u2009"), QStringView(u"text"));
    EXPECT_EQ(trimWhite(u"\ntext\r"), QStringView(u"\ntext\r"));
    EXPECT_TRUE(isBlank(u" \t\u202F"));
    EXPECT_FALSE(isBlank(u" \n "));
    EXPECT_EQ(trimSet(u"──╮ Title ╭──", u" ─╮╭"), QStringView(u"Title"));
}

TEST(ScreenText, DigitsParseWithinSixtyFourBits) {
    EXPECT_EQ(parseDigits(u"9223372036854775807"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(parseDigits(u"9223372036854775808"), std::nullopt);
    EXPECT_EQ(parseDigits(u"007"), 7);
    EXPECT_EQ(parseDigits(u""), std::nullopt);
    EXPECT_EQ(parseDigits(u"-1"), std::nullopt);
    EXPECT_EQ(parseDigits(u"١"), std::nullopt);
}

} // namespace
} // namespace vantle::screen_text
