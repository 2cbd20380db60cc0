// Contracts of the screen state model and of the detectors whose results the
// screen fixtures cannot show in full.
#include "state/classifier/agent_screen_state.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

using Kind = AgentScreenState::Kind;

TEST(AgentScreenStateKind, RawValuesRoundTripExactly) {
    const std::vector<std::pair<Kind, QString>> kinds{{Kind::running, "running"},
                                                      {Kind::waiting, "waiting"},
                                                      {Kind::needsInput, "needsInput"},
                                                      {Kind::paused, "paused"}};
    for (const auto& [kind, raw] : kinds) {
        EXPECT_EQ(AgentScreenState::rawValue(kind), raw);
        EXPECT_EQ(AgentScreenState::kindFromRawValue(raw), kind) << qPrintable(raw);
    }
    for (const QString raw : {"", "needsinput", "NeedsInput", "Running", " waiting", "idle"})
        EXPECT_FALSE(AgentScreenState::kindFromRawValue(raw).has_value()) << qPrintable(raw);
}

TEST(AgentScreenStateIdle, IsBareWaiting) {
    const AgentScreenState& idle = AgentScreenState::idle();
    EXPECT_EQ(idle.kind, Kind::waiting);
    EXPECT_FALSE(idle.question || idle.status || idle.mode || idle.retrySeconds);
    EXPECT_TRUE(idle.options.isEmpty());
    EXPECT_FALSE(idle.strongPrompt);
    EXPECT_EQ(&idle, &AgentScreenState::idle());
}

TEST(NumberedLine, ReadsNumberAndText) {
    struct Case {
        QString line;
        std::optional<qint64> number;
        QString text;
    };
    const std::vector<Case> cases{
        {"❯ 1. Yes", 1, "Yes"},
        {"  12) Deploy now", 12, "Deploy now"},
        {"│ 3. Boxed choice │", 3, "Boxed choice"},
        {"+1. plus", 1, "plus"},
        {"-1. x", -1, "x"},
        {" 7 .  spaced head", 7, "spaced head"},
        {"2. Yes. Really.", 2, "Yes. Really."},
        {"123. Foo", std::nullopt, ""},
        {"1.", std::nullopt, ""},
        {"1.   ", std::nullopt, ""},
        {"a) Foo", std::nullopt, ""},
        {"Yes, continue.", std::nullopt, ""},
        {"no delimiter", std::nullopt, ""},
        {"❯ ›", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"+. sign only", std::nullopt, ""},
        // Digits of other scripts are not decimal integers here.
        {"٣. three", std::nullopt, ""},
        // A full stop carrying a combining mark is not a full stop.
        {"1.\u0301 x", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto read = AgentScreenState::numberedLine(c.line);
        ASSERT_EQ(read.has_value(), c.number.has_value()) << qPrintable(c.line);
        if (read) {
            EXPECT_EQ(read->number, *c.number) << qPrintable(c.line);
            EXPECT_EQ(read->text, c.text) << qPrintable(c.line);
        }
    }
}

TEST(RetrySeconds, RelativeCountsSaturateInsteadOfOverflowing) {
    const QDateTime now(QDate(2025, 6, 15), QTime(12, 0), QTimeZone::utc());
    const qint64 max = std::numeric_limits<qint64>::max();
    struct Case {
        QString text;
        std::optional<qint64> seconds;
    };
    const std::vector<Case> cases{
        {"resets in 9223372036854775807 hours", max / 3600 * 3600},
        {"resets in 9223372036854775807 min", max / 60 * 60},
        {"resets in 2562047788015215 h", 2562047788015215 * 3600},
        // Too long for 64 bits: the relative form gives up and the clock form decides.
        {"resets in 99999999999999999999 hours", std::nullopt},
        {"resets in 99999999999999999999 hours, resets at 1pm", 3600},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AgentScreenState::parseRetrySeconds(c.text, now, QTimeZone::utc()), c.seconds)
            << qPrintable(c.text);
    }
}

TEST(LineTests, MatchTheirPhrasesWhateverTheCase) {
    EXPECT_TRUE(AgentScreenState::isPromptFooter("  ENTER TO CONFIRM · Esc to cancel"));
    EXPECT_TRUE(AgentScreenState::isPromptFooter("↑/↓ to navigate"));
    EXPECT_FALSE(AgentScreenState::isPromptFooter("press the enter key"));

    EXPECT_TRUE(AgentScreenState::isBusyLine("✶ Reading… (3s)", AgentScreenState::starGlyphs));
    EXPECT_TRUE(
        AgentScreenState::isBusyLine("✢ Musing… ↓ 1.2k TOKENS", AgentScreenState::starGlyphs));
    EXPECT_FALSE(AgentScreenState::isBusyLine("✶ Reading... (3s)", AgentScreenState::starGlyphs));
    EXPECT_FALSE(AgentScreenState::isBusyLine("Reading… (3s)", AgentScreenState::starGlyphs));
    EXPECT_FALSE(AgentScreenState::isBusyLine("✶ Reading… (soon)", AgentScreenState::starGlyphs));

    const std::array<QStringView, 1> words{u"compiling"};
    EXPECT_TRUE(AgentScreenState::isStatusLine("Compiling (42s)", words));
    EXPECT_TRUE(AgentScreenState::isStatusLine("compiling ·  7s", words));
    EXPECT_TRUE(AgentScreenState::isStatusLine("Compiling, press ESC", words));
    EXPECT_FALSE(AgentScreenState::isStatusLine("Compiling (soon)", words));
    EXPECT_FALSE(AgentScreenState::isStatusLine("Compiling, escape", words));
    EXPECT_FALSE(AgentScreenState::isStatusLine("Working (42s)", words));

    // A long word table is searched in full, its last word included.
    std::vector<QString> many;
    for (int i = 0; i < 70; ++i)
        many.push_back(QStringLiteral("word%1x").arg(i));
    const std::vector<QStringView> manyViews(many.begin(), many.end());
    EXPECT_TRUE(AgentScreenState::isStatusLine("WORD69X (3s)", manyViews));
}

} // namespace
} // namespace vantle
