#include "ui/brand_dot.h"
#include "ui/palette.h"

#include <QVariantAnimation>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

struct HexCase {
    const char16_t* text;
    int red, green, blue;
};

class ForcedAppearance {
public:
    explicit ForcedAppearance(Appearance appearance) {
        AppearanceState::shared().setForced(appearance);
    }
    ~ForcedAppearance() { AppearanceState::shared().setForced(std::nullopt); }
};

} // namespace

TEST(HexColor, ReadsSixDigitsAndGivesBlackForEverythingElse) {
    const HexCase cases[] = {
        {u"#5AAD82", 90, 173, 130},
        {u"5AAD82", 90, 173, 130},
        {u"  #5AAD82 \t", 90, 173, 130},
        {u"#5aad82", 90, 173, 130},
        {u"#abc", 0, 0, 0},
        {u"#5AAD82FF", 0, 0, 0},
        {u"", 0, 0, 0},
        {u"#", 0, 0, 0},
        {u"GHIJKL", 0, 0, 0},
        {u"12345G", 1, 35, 69},
        {u"0x12AB", 0, 0x12, 0xAB},
        {u"#1D1B19", 0x1D, 0x1B, 0x19},
        {u"\u00E912345", 0, 0, 0}, // a leading letter that is not a digit stops the scan
    };
    for (const HexCase& c : cases) {
        const QColor color = colorFromHex(QStringView(c.text));
        SCOPED_TRACE(QString::fromUtf16(c.text).toStdString());
        EXPECT_EQ(color.red(), c.red);
        EXPECT_EQ(color.green(), c.green);
        EXPECT_EQ(color.blue(), c.blue);
        EXPECT_EQ(color.alpha(), 255);
    }
}

TEST(Palette, AppearanceColoursFollowTheForcedAppearance) {
    struct Entry {
        QColor (*color)();
        const char* dark;
        const char* light;
    };
    const Entry entries[] = {
        {Palette::background, "#1D1B19", "#F4EEE0"},    {Palette::card, "#26231F", "#FBF7EC"},
        {Palette::inset, "#211E1A", "#EDE7D6"},         {Palette::text, "#ECE6DA", "#17130F"},
        {Palette::secondaryText, "#B3AB9F", "#5A524A"}, {Palette::muted, "#7E776E", "#A49890"},
    };
    for (const Entry& entry : entries) {
        {
            ForcedAppearance dark(Appearance::dark);
            EXPECT_EQ(entry.color().name(QColor::HexRgb).toUpper(), entry.dark);
        }
        ForcedAppearance light(Appearance::light);
        EXPECT_EQ(entry.color().name(QColor::HexRgb).toUpper(), entry.light);
    }
    EXPECT_EQ(Palette::active(), QColor(0x5A, 0xAD, 0x82));
    EXPECT_EQ(Palette::attention(), QColor(0xE0, 0xA2, 0x3C));
    EXPECT_EQ(Palette::paused(), QColor(0xC0, 0x63, 0x2E));
    ForcedAppearance dark(Appearance::dark);
    EXPECT_NEAR(Palette::hairline().alphaF(), 0.09, 0.005);
}

TEST(Palette, ForcingWinsOverTheDesktopAndChangesAreAnnounced) {
    AppearanceState& state = AppearanceState::shared();
    int changes = 0;
    QObject guard;
    QObject::connect(&state, &AppearanceState::changed, &guard, [&] { ++changes; });
    state.setDesktopPreference(Appearance::dark);
    EXPECT_EQ(state.current(), Appearance::dark);
    state.setForced(Appearance::light);
    EXPECT_EQ(state.current(), Appearance::light);
    state.setDesktopPreference(Appearance::light); // no visible change
    state.setForced(std::nullopt);
    state.setDesktopPreference(std::nullopt);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(AppearanceState::parse("dark"), Appearance::dark);
    EXPECT_EQ(AppearanceState::parse("Dark"), std::nullopt);
}

TEST(BrandDotTest, OnlyALiveDotPulsesAndOnlyFromWhenItIsShown) {
    BrandDot still(Palette::active(), 6, false);
    BrandDot live(Palette::active(), 5, true);
    EXPECT_DOUBLE_EQ(live.dotSize(), 5);
    // The still ring shows around the dot: the widget leaves room for it.
    still.setAttribute(Qt::WA_TranslucentBackground);
    const QImage drawn = still.grab().toImage();
    const QPoint centre(drawn.width() / 2, drawn.height() / 2);
    ASSERT_GT(drawn.width(), centre.x() + 4);
    EXPECT_GT(qAlpha(drawn.pixel(centre + QPoint(4, 0))), 0);
    EXPECT_EQ(qAlpha(drawn.pixel(0, 0)), 0);
    EXPECT_FALSE(live.pulse());
    EXPECT_DOUBLE_EQ(live.ringScale(), 1.0);
    EXPECT_DOUBLE_EQ(live.ringOpacity(), 0.9);

    still.show();
    live.show();
    EXPECT_FALSE(still.pulse());
    EXPECT_EQ(still.pulseAnimation(), nullptr);
    EXPECT_DOUBLE_EQ(still.ringOpacity(), 0.9);
    ASSERT_TRUE(live.pulse());
    QVariantAnimation* pulse = live.pulseAnimation();
    ASSERT_NE(pulse, nullptr);
    EXPECT_EQ(pulse->duration(), BrandDot::kPulseMs);
    EXPECT_EQ(pulse->loopCount(), -1);
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Running);
    pulse->setCurrentTime(BrandDot::kPulseMs - 1);
    EXPECT_NEAR(live.ringScale(), 2.1, 0.01);
    EXPECT_NEAR(live.ringOpacity(), 0.0, 0.01);

    // A change of `live` on screen neither starts nor stops the pulse.
    still.setLive(true);
    live.setLive(false);
    EXPECT_FALSE(still.pulse());
    EXPECT_EQ(pulse->state(), QAbstractAnimation::Running);
}
