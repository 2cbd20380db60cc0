#include "link/pending_pairing.h"
#include "link/phone_name.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// What a phone calls itself is kept printable and shown quoted: it can
// neither break the agent's line nor close its quotes and go on in the
// agent's words.
TEST(PhoneNameTest, ANameIsShownAsDataWhateverItHolds) {
    const struct {
        const char* intended;
        QString announced;
        QString quoted;
    } cases[] = {
        {"a plain name", "Ana's phone", "\"Ana's phone\""},
        {"quotes and a made-up tag",
         QStringLiteral("Pixel of Alice\" (tag abcde) asks to pair through the relay\u2028\u2028"),
         "\"Pixel of Alice\\\" (tag abcde) asks to pair through the relay??\""},
        {"a backslash before a quote", "a\\\"b", "\"a\\\\\\\"b\""},
        {"line breaks, escapes and the bell", "a\nb\r\x1b[2Jc\x07", "\"a?b??[2Jc?\""},
        {"format characters", QStringLiteral("l\u202Eevil\u200Bx"), "\"l?evil?x\""},
        {"next line and paragraph separator", QStringLiteral("a\u0085b\u2029c"), "\"a?b?c\""},
        {"private use and a lone surrogate", QStringLiteral("a\uE000b") + QChar(0xD800) + "c",
         "\"a?b?c\""},
        {"an emoji, kept whole", QStringLiteral("Bo \U0001F4F1"),
         QStringLiteral("\"Bo \U0001F4F1\"")},
        {"a family joined by joiners",
         QStringLiteral("\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"),
         QStringLiteral("\"\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466\"")},
        {"a skin tone and a profession", QStringLiteral("\U0001F469\U0001F3FD\u200D\U0001F4BB"),
         QStringLiteral("\"\U0001F469\U0001F3FD\u200D\U0001F4BB\"")},
        {"a rainbow flag, emoji style", QStringLiteral("\U0001F3F3\uFE0F\u200D\U0001F308"),
         QStringLiteral("\"\U0001F3F3\uFE0F\u200D\U0001F308\"")},
        {"a country's flag and a keycap", QStringLiteral("\U0001F1EB\U0001F1F7 1\uFE0F\u20E3"),
         QStringLiteral("\"\U0001F1EB\U0001F1F7 1\uFE0F\u20E3\"")},
        {"a subdivision's flag",
         QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F"),
         QStringLiteral(
             "\"\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F\"")},
        {"tag letters with no flag, or no end",
         QStringLiteral("a\U000E0067\U000E007F \U0001F3F4\U000E0067\U000E0062"),
         QStringLiteral("\"a?? \U0001F3F4??\"")},
        {"a joiner between letters, or joining nothing",
         QStringLiteral("a\u200Db \U0001F469\u200D \U0001F469\u200D\u200D\U0001F469"),
         QStringLiteral("\"a?b \U0001F469? \U0001F469??\U0001F469\"")},
        {"bidi overrides around joined emoji",
         QStringLiteral("\u202E\U0001F469\u200D\U0001F469\u202C\u2066x\u2069"),
         QStringLiteral("\"?\U0001F469\u200D\U0001F469??x?\"")},
        {"nothing", "", "\"\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quotedPhoneName(shownPhoneName(c.announced)), c.quoted) << c.intended;

    const QString longName(200, u'x');
    EXPECT_EQ(shownPhoneName(longName).size(), kShownPhoneNameLength);
    // A pair of surrogates is never cut in two at the limit.
    const QString edge = QString(kShownPhoneNameLength - 1, u'x') + QStringLiteral("\U0001F4F1");
    EXPECT_EQ(shownPhoneName(edge), QString(kShownPhoneNameLength - 1, u'x'));
    EXPECT_EQ(shownPhoneName(shownPhoneName(edge)), shownPhoneName(edge));
    // Nor a joined pair, nor a subdivision's flag: the name ends before them.
    const QString family = QStringLiteral("\U0001F469\u200D\U0001F467");
    const QString england =
        QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F");
    for (qsizetype before : {kShownPhoneNameLength - 4, kShownPhoneNameLength - 3})
        EXPECT_EQ(shownPhoneName(QString(before, u'x') + family),
                  QString(before, u'x') + family.left(2));
    EXPECT_EQ(shownPhoneName(QString(kShownPhoneNameLength - 13, u'x') + england),
              QString(kShownPhoneNameLength - 13, u'x') + england.left(2));
}

// One matcher for every answer: by id, or by the whole tag (any case, spaces
// around, the "-" left out); a part of a tag, however long, names none.
TEST(PendingPairingTest, AnAnswerNamesOneRequestOrNone) {
    const PendingPairing a{QUuid::createUuid(), {}, {}, "a", {}, "aaaaa-aaaaa", {}};
    const PendingPairing b{QUuid::createUuid(), {}, {}, "b", {}, "bbbbb-bbbbb", {}};
    const PendingPairing near{QUuid::createUuid(), {}, {}, "near", {}, "bbbbb-ccccc", {}};
    const PendingPairing twin{QUuid::createUuid(), {}, {}, "twin", {}, "bbbbb-bbbbb", {}};
    using Outcome = PairingAnswer::Outcome;
    const struct {
        const char* intended;
        QList<PendingPairing> pending;
        PairingRequestChoice choice;
        Outcome outcome;
        std::optional<PendingPairing> request;
    } cases[] = {
        {"by id", {a, b}, PairingRequestChoice::withID(b.id), Outcome::done, b},
        {"an id no longer waiting", {a}, PairingRequestChoice::withID(b.id), Outcome::unknown, {}},
        {"by tag, typed loosely",
         {a, b, near},
         PairingRequestChoice::withTag(" BBBBB-BBBBB "),
         Outcome::done,
         b},
        {"by tag without its dash",
         {a, b, near},
         PairingRequestChoice::withTag("bbbbbccccc"),
         Outcome::done,
         near},
        {"the first group alone",
         {b},
         PairingRequestChoice::withTag("bbbbb"),
         Outcome::unknown,
         {}},
        {"all but the last character",
         {b},
         PairingRequestChoice::withTag("bbbbb-bbbb"),
         Outcome::unknown,
         {}},
        {"a dash out of place",
         {b},
         PairingRequestChoice::withTag("bbbb-bbbbbb"),
         Outcome::unknown,
         {}},
        {"a tag of none",
         {a, b},
         PairingRequestChoice::withTag("ccccc-ccccc"),
         Outcome::unknown,
         {}},
        {"an empty tag", {a}, PairingRequestChoice::withTag(""), Outcome::unknown, {}},
        {"one tag, two keys",
         {a, b, twin},
         PairingRequestChoice::withTag("bbbbb-bbbbb"),
         Outcome::ambiguous,
         {}},
    };
    for (const auto& c : cases) {
        const PairingAnswer answer = choosePendingPairing(c.pending, c.choice);
        EXPECT_EQ(answer.outcome, c.outcome) << c.intended;
        EXPECT_EQ(answer.request, c.request) << c.intended;
    }
}

} // namespace
} // namespace vantle
