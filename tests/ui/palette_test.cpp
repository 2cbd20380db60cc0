#include "platform/login_item.h"
#include "ui/agent_settings_view.h"
#include "ui/brand_dot.h"
#include "ui/card_parts.h"
#include "ui/palette.h"
#include "ui/widgets.h"

#include "contrast.h"
#include "fake_agent_view.h"
#include "support/temp_home.h"

#include <QLineEdit>
#include <QVariantAnimation>
#include <gtest/gtest.h>

#include <cmath>

using namespace vantle;
using vantle::test::contrast;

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

// `top` with its opacity laid over the opaque `under`, as drawn.
QColor over(const QColor& top, const QColor& under) {
    const double a = top.alphaF();
    const auto mix = [a](int t, int u) { return int(std::lround(t * a + u * (1 - a))); };
    return QColor(mix(top.red(), under.red()), mix(top.green(), under.green()),
                  mix(top.blue(), under.blue()));
}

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
        {Palette::background, "#1D1B19", "#F4EEE0"},
        {Palette::card, "#26231F", "#FBF7EC"},
        {Palette::inset, "#211E1A", "#EDE7D6"},
        {Palette::text, "#ECE6DA", "#17130F"},
        {Palette::secondaryText, "#B3AB9F", "#5A524A"},
        {Palette::muted, "#968F87", "#6C6058"},
        {Palette::active, "#5AAD82", "#366D51"},
        {Palette::attention, "#E0A23C", "#835915"},
        {Palette::paused, "#D27844", "#994F25"},
        {Palette::destructive, "#D97361", "#AD3D29"},
    };
    for (const Entry& entry : entries) {
        {
            ForcedAppearance dark(Appearance::dark);
            EXPECT_EQ(entry.color().name(QColor::HexRgb).toUpper(), entry.dark);
        }
        ForcedAppearance light(Appearance::light);
        EXPECT_EQ(entry.color().name(QColor::HexRgb).toUpper(), entry.light);
    }
    ForcedAppearance dark(Appearance::dark);
    EXPECT_EQ(Palette::active(), QColor(0x5A, 0xAD, 0x82));
    EXPECT_EQ(Palette::attention(), QColor(0xE0, 0xA2, 0x3C));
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

// Every text reads at 4.5:1 on every surface it may be drawn on, and marks
// (icons, the focus ring) at 3:1, in both appearances.
TEST(Palette, TextAndMarksContrastWithEverySurfaceInBothAppearances) {
    constexpr double kText = 4.5;
    constexpr double kMark = 3.0;
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        ForcedAppearance forced(appearance);
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        const QColor background = Palette::background();
        struct Surface {
            const char* name;
            QColor color;
        };
        // The popover, its cards (tinted over it) and the settings window.
        const Surface surfaces[] = {
            {"background", background},
            {"card", Palette::card()},
            {"inset", Palette::inset()},
            {"consent card", over(withAlpha(Palette::text(), 0.05), background)},
            {"approval card and bordered button",
             over(withAlpha(Palette::text(), 0.06), background)},
            {"cmux card", over(withAlpha(cautionColor(), 0.08), background)},
        };
        struct Ink {
            const char* name;
            QColor color;
            double least;
        };
        const Ink inks[] = {
            {"text", Palette::text(), kText},
            {"secondary text", Palette::secondaryText(), kText},
            {"muted text", Palette::muted(), kText},
            {"WORKING and the running status", Palette::active(), kText},
            {"NEEDS YOU and the listening problem", Palette::attention(), kText},
            {"PAUSED", Palette::paused(), kText},
            {"destructive commands", Palette::destructive(), kText},
            {"caution sign", cautionColor(), kMark},
            {"focus ring", focusRingColor(), kMark},
        };
        for (const Ink& ink : inks)
            for (const Surface& surface : surfaces)
                EXPECT_GE(contrast(ink.color, surface.color), ink.least)
                    << ink.name << " " << qPrintable(ink.color.name()) << " on " << surface.name
                    << " " << qPrintable(surface.color.name());

        // The sessions menu's entries on their selection.
        EXPECT_GE(contrast(Palette::text(), over(withAlpha(Palette::text(), 0.1), Palette::card())),
                  kText);
        // Filled buttons: white on the accent, the background on the text colour.
        EXPECT_GE(contrast(Qt::white, accentColor()), kText);
        EXPECT_GE(contrast(Palette::background(), Palette::text()), kText);
    }
}

// The password field's placeholder as Qt draws it, not as the style sheet
// asks: its strongest pixels read at 4.5:1 on the field, and building and
// drawing the window says nothing of a property Qt does not know.
TEST(Palette, ThePlaceholderReadsAsDrawnAndTheStyleSheetsAreUnderstood) {
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            warnings.append(message);
        });
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        ForcedAppearance forced(appearance);
        SCOPED_TRACE(appearance == Appearance::dark ? "dark" : "light");
        test::ScopedHome home;
        test::FakeAgentView view;
        AutostartLoginItem loginItem("/usr/bin/vantle-agent");
        AgentSettingsView settings(view, loginItem);
        settings.show();
        auto* field = settings.findChild<QLineEdit*>("cmuxPassword");
        ASSERT_NE(field, nullptr);
        ASSERT_TRUE(field->text().isEmpty());
        ASSERT_FALSE(field->hasFocus());
        const QImage drawn = field->grab().toImage();
        // Inside the border and the padding: the field's fill and the words.
        const QRect inside = field->rect().adjusted(4, 4, -4, -4);
        const QColor fill = Palette::inset();
        double strongest = 0;
        int inked = 0;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            for (int x = inside.left(); x <= inside.right(); ++x) {
                const QColor pixel = QColor(drawn.pixel(x * drawn.width() / field->width(),
                                                        y * drawn.height() / field->height()));
                const double ratio = contrast(pixel, fill);
                strongest = std::max(strongest, ratio);
                inked += ratio > 1.2 ? 1 : 0;
            }
        EXPECT_GT(inked, 50) << "no placeholder drawn";
        EXPECT_GE(strongest, 4.5);
        settings.hide();
    }
    qInstallMessageHandler(previous);
    for (const QString& warning : warnings)
        EXPECT_FALSE(warning.contains("Unknown property")) << warning.toStdString();
}
