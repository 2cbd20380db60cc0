#include "ui/agent_logo_tile.h"
#include "ui/svg_logo.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>

using namespace vantle;

namespace {

using E = QPainterPath::ElementType;

struct Element {
    E type;
    double x, y;
};

std::vector<Element> elements(const QPainterPath& path) {
    std::vector<Element> out;
    for (int i = 0; i < path.elementCount(); ++i) {
        const auto e = path.elementAt(i);
        out.push_back({e.type, e.x, e.y});
    }
    return out;
}

void expectElements(const QString& d, const std::vector<Element>& expected) {
    SCOPED_TRACE(d.toStdString());
    const auto actual = elements(SVGPathParser::parsed(d));
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].type, expected[i].type) << i;
        EXPECT_NEAR(actual[i].x, expected[i].x, 1e-6) << i;
        EXPECT_NEAR(actual[i].y, expected[i].y, 1e-6) << i;
    }
}

QImage rendered(const SVGLogo& logo, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    logo.render(painter, image.size());
    return image;
}

int cubicCount(const QPainterPath& path) {
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        count += path.elementAt(i).type == E::CurveToElement;
    return count;
}

} // namespace

TEST(SVGPathParserTest, ElementTables) {
    const auto M = E::MoveToElement, L = E::LineToElement, C = E::CurveToElement,
               D = E::CurveToDataElement;
    expectElements("M10 20 30 40", {{M, 10, 20}, {L, 30, 40}});
    expectElements("m10 20 30 40", {{M, 10, 20}, {L, 40, 60}});
    // Three lines and a close that returns to the start.
    expectElements("M0 0L10 0 10 10 0 10z",
                   {{M, 0, 0}, {L, 10, 0}, {L, 10, 10}, {L, 0, 10}, {L, 0, 0}});
    expectElements(
        "M0 0L10 0 10 10 0 10zl5 5",
        {{M, 0, 0}, {L, 10, 0}, {L, 10, 10}, {L, 0, 10}, {L, 0, 0}, {M, 0, 0}, {L, 5, 5}});
    expectElements("M5 5H10V20h-5v-5",
                   {{M, 5, 5}, {L, 10, 5}, {L, 10, 20}, {L, 5, 20}, {L, 5, 15}});
    // A second point or a sign starts a new number; "1e" reads as 0.
    expectElements("M1.5.5L10-20", {{M, 1.5, 0.5}, {L, 10, -20}});
    expectElements("M1e 7", {{M, 0, 7}});
    expectElements("M2e1 1E+1", {{M, 20, 10}});
    // A text that ends after one number moves to that number and 0.
    expectElements("M10", {{M, 10, 0}});
    // Text that does not start with a command draws nothing.
    expectElements("10 20 L 5 5", {});
    // A letter that is none of the commands does nothing, nor does a non-ASCII one.
    expectElements("M1 1 X L2 2", {{M, 1, 1}, {L, 2, 2}});
    expectElements(QString::fromUtf8("M1 1\xc5\xbf 3 3"), {{M, 1, 1}});
    // S after a line uses the current point; after a cubic, the reflection.
    expectElements("M0 0L10 0S20 10 30 0",
                   {{M, 0, 0}, {L, 10, 0}, {C, 10, 0}, {D, 20, 10}, {D, 30, 0}});
    expectElements(
        "M0 0C0 10 10 10 10 0s10 -10 20 0",
        {{M, 0, 0}, {C, 0, 10}, {D, 10, 10}, {D, 10, 0}, {C, 10, -10}, {D, 20, -10}, {D, 30, 0}});
}

TEST(SVGPathParserTest, QuadraticsAndTheirReflection) {
    // T after a cubic uses the current point: the quadratic degenerates to a line-like curve.
    const QPainterPath afterCubic = SVGPathParser::parsed("M0 0C0 10 10 10 10 0T20 0");
    ASSERT_EQ(afterCubic.elementCount(), 7);
    // A quadratic with its control at the start has its first cubic control there too.
    EXPECT_NEAR(afterCubic.elementAt(4).x, 10, 1e-9);
    EXPECT_NEAR(afterCubic.elementAt(4).y, 0, 1e-9);
    const QPainterPath reflected = SVGPathParser::parsed("M0 0Q5 10 10 0T20 0");
    // The reflected control (15, -10): its cubic's first control is 10 + 2/3·5, 0 + 2/3·(-10).
    EXPECT_NEAR(reflected.elementAt(4).x, 10 + 2.0 / 3 * 5, 1e-9);
    EXPECT_NEAR(reflected.elementAt(4).y, -20.0 / 3, 1e-9);
}

TEST(SVGPathParserTest, ArcsBecomeCubics) {
    struct Case {
        const char* d;
        int cubics;
        int lines;
    };
    const Case cases[] = {
        {"M0 0A0 5 0 0 1 10 0", 0, 1},                                   // zero radius: a line
        {"M0 0A5 0 0 0 1 10 0", 0, 1},    {"M0 0A5 5 0 0 1 10 0", 2, 0}, // half circle
        {"M0 0A1 1 0 0 1 10 0", 2, 0},    // radii scaled up to reach the end
        {"M0 0A5 5 0 0 1 5 5", 1, 0},     // quarter
        {"M0 0A5 5 0 1 1 0.001 0", 4, 0}, // nearly full sweep
        {"M3 3A5 5 0 1 1 3 3", 0, 0},     // to its own start: nothing, no NaN
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d);
        const QPainterPath path = SVGPathParser::parsed(c.d);
        EXPECT_EQ(cubicCount(path), c.cubics);
        int lines = 0;
        for (int i = 0; i < path.elementCount(); ++i) {
            lines += path.elementAt(i).type == E::LineToElement;
            EXPECT_TRUE(std::isfinite(path.elementAt(i).x) && std::isfinite(path.elementAt(i).y));
        }
        EXPECT_EQ(lines, c.lines);
    }
    // The half circle from (0,0) to (10,0) with sweep passes through (5, -5) or (5, 5).
    const QPainterPath half = SVGPathParser::parsed("M0 0A5 5 0 0 1 10 0");
    EXPECT_NEAR(half.elementAt(3).x, 5, 1e-9);
    EXPECT_NEAR(std::abs(half.elementAt(3).y), 5, 1e-9);
    EXPECT_NEAR(half.currentPosition().x(), 10, 1e-9);
    // Scaled radii: the midpoint of a too-small half circle lies 5 from the chord.
    const QPainterPath scaled = SVGPathParser::parsed("M0 0A1 1 0 0 1 10 0");
    EXPECT_NEAR(std::abs(scaled.elementAt(3).y), 5, 1e-9);
    // The current point after an arc is the end point as read.
    const QPainterPath after = SVGPathParser::parsed("M0 0a5 5 0 0 1 10 0l1 1");
    EXPECT_NEAR(after.currentPosition().x(), 11, 1e-9);
    EXPECT_NEAR(SVGPathParser::vectorAngle({1, 0}, {0, 1}), M_PI / 2, 1e-12);
    EXPECT_NEAR(SVGPathParser::vectorAngle({1, 0}, {0, -1}), -M_PI / 2, 1e-12);
}

TEST(SVGPathParserTest, TextOutsideTheGrammarEndsTheParse) {
    for (const char* d : {"M1 1 Z 5 5", "M1 1 ! 2 2", "M1 1 zz", "M 1 1 L\x01"}) {
        SCOPED_TRACE(d);
        const QPainterPath path = SVGPathParser::parsed(QString::fromLatin1(d));
        EXPECT_LE(path.elementCount(), 4);
    }
}

TEST(SVGLogoTest, FitsTheViewBoxKeepingProportionsAndGradientsSpanTheView) {
    // A 24 × 24 square logo in a 48 × 30 view: scale 1.25, offset (9, 0).
    const SVGLogo square{QSizeF(24, 24),
                         {SVGLogo::Element::fill("M0 0H24V24H0Z", LogoPaint::solid(Qt::red))}};
    QImage image = rendered(square, QSize(48, 30));
    EXPECT_EQ(image.pixelColor(8, 15).alpha(), 0);
    EXPECT_EQ(image.pixelColor(10, 15), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(38, 15), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(40, 15).alpha(), 0);

    // A gradient from (0, 0) to (1, 1) runs corner to corner of the view.
    const SVGLogo gradient{
        QSizeF(24, 24),
        {SVGLogo::Element::fill("M0 0H24V24H0Z",
                                LogoPaint::linear({Qt::black, Qt::white}, {0, 0}, {1, 1}))}};
    image = rendered(gradient, QSize(48, 30));
    // The logo's left edge at x = 9.5 is not black: the gradient started at the view's corner.
    EXPECT_GT(image.pixelColor(10, 0).red(), 10);
    EXPECT_NEAR(image.pixelColor(24, 15).red(), 128, 12);

    // Even-odd fill leaves the inner square of two nested ones empty.
    const SVGLogo frame{
        QSizeF(10, 10),
        {SVGLogo::Element::fill("M0 0H10V10H0ZM3 3H7V7H3Z", LogoPaint::solid(Qt::blue), true)}};
    const QImage small = rendered(frame, QSize(10, 10));
    EXPECT_EQ(small.pixelColor(5, 5).alpha(), 0);
    EXPECT_EQ(small.pixelColor(1, 1), QColor(Qt::blue));
}

TEST(AgentLogoTileTest, KindsColoursFramesAndBorders) {
    struct Case {
        QString kind;
        const char* tile;
        bool mark;
    };
    const Case cases[] = {
        {"claudeCode", "#d97757", true}, {"codex", "#0d0d0d", true},
        {"openCode", "#fdfcfc", true},   {"aider", "#1c1c1e", false},
        {"geminiCLI", "#1c1c1e", false}, {"", "#1c1c1e", false},
        {"Codex", "#1c1c1e", false},     {"claudecode", "#1c1c1e", false},
        {"shell", "#1c1c1e", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        EXPECT_EQ(AgentLogoTile::tileColor(c.kind).name(), c.tile);
        EXPECT_EQ(AgentLogoTile::logo(c.kind) != nullptr, c.mark);
        EXPECT_EQ(AgentLogoTile::borderOpacity(c.kind) > 0, c.kind == "openCode");
        // Light: only the white tile has a border. Dark: the nearly black
        // tiles get a light rim that stands out from them.
        const QColor light = AgentLogoTile::borderColor(c.kind, Appearance::light);
        EXPECT_EQ(light.isValid(), c.kind == "openCode");
        const QColor dark = AgentLogoTile::borderColor(c.kind, Appearance::dark);
        const bool nearlyBlack =
            c.tile == std::string("#0d0d0d") || c.tile == std::string("#1c1c1e");
        EXPECT_EQ(dark.isValid(), nearlyBlack || c.kind == "openCode");
        if (nearlyBlack) {
            EXPECT_GT(dark.lightnessF() * dark.alphaF(), 0.25);
        }
    }
    EXPECT_DOUBLE_EQ(AgentLogoTile::cornerRadius(40), 11.2);
    EXPECT_DOUBLE_EQ(AgentLogoTile::logoFrame("claudeCode", 40), 23.2);
    EXPECT_DOUBLE_EQ(AgentLogoTile::logoFrame("codex", 40), 24);
    EXPECT_DOUBLE_EQ(AgentLogoTile::logoFrame("openCode", 40), 32.8);
    EXPECT_DOUBLE_EQ(AgentLogoTile::symbolSize(40), 18.4);
    EXPECT_EQ(AgentLogos::claudeCode().viewBox, QSizeF(256, 257));
    EXPECT_EQ(AgentLogos::codex().viewBox, QSizeF(256, 260));
    EXPECT_EQ(AgentLogos::openCode().viewBox, QSizeF(512, 512));

    // Drawn: the tile colour at its edge, the white mark in its centre region.
    AgentLogoTile tile("claudeCode", 40);
    const QImage image = tile.grab().toImage();
    EXPECT_EQ(image.pixelColor(20, 2), QColor("#D97757"));
    bool white = false;
    for (int x = 8; x < 32 && !white; ++x)
        for (int y = 8; y < 32 && !white; ++y)
            white = image.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_TRUE(white);
}
