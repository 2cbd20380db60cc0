#include "terminals/headless_screen.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(HeadlessScreenTest, ShowsWhatTypicalOutputDraws) {
    HeadlessScreen screen;
    EXPECT_EQ(screen.cols(), 120);
    EXPECT_EQ(screen.rows(), 40);
    // Colour, a redrawn status line, UTF-8 and a wide character.
    screen.feed("\x1b[1;34m\xe2\x97\x8f Working\x1b[0m   \r\n"
                "status: 10%\x1b[2K\rstatus: done\r\n"
                "caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd");
    EXPECT_EQ(screen.rowText(0), QString::fromUtf8("\xe2\x97\x8f Working"));
    EXPECT_EQ(screen.rowText(1), "status: done");
    EXPECT_EQ(screen.rowText(2), QString::fromUtf8("caf\xc3\xa9 \xe4\xbd\xa0\xe5\xa5\xbd"));
    EXPECT_EQ(screen.rowText(3), "");
    EXPECT_EQ(screen.rowTexts().size(), 40);

    // A cursor position report is answered to nobody, and moves nothing.
    screen.feed("\x1b[6n\x1b[10;5Hx");
    EXPECT_EQ(screen.rowText(9), "    x");
}

TEST(HeadlessScreenTest, ResizeKeepsTheText) {
    HeadlessScreen screen;
    screen.feed("first line\r\nsecond line\r\n");
    screen.resize(200, 50);
    EXPECT_EQ(screen.cols(), 200);
    EXPECT_EQ(screen.rows(), 50);
    EXPECT_EQ(screen.rowText(0), "first line");
    EXPECT_EQ(screen.rowText(1), "second line");

    screen.resize(100, 30);
    EXPECT_EQ(screen.rowText(0), "first line");
    screen.feed("third");
    EXPECT_EQ(screen.rowText(2), "third");

    for (auto [cols, rows] : {std::pair{0, 10}, std::pair{10, 0}, std::pair{-1, -1}}) {
        screen.resize(cols, rows);
        EXPECT_EQ(screen.cols(), 100);
        EXPECT_EQ(screen.rows(), 30);
    }
}

} // namespace
} // namespace vantle
