// Pure helpers of the PTY session: cleaning output lines, reading stable keys,
// reading tmux pane listings and choosing a pane.
#include "terminals/pty_session.h"
#include "terminals/screen_limits.h"
#include "terminals/stream_lines.h"
#include "terminals/terminal_text.h"
#include "terminals/tmux/tmux_pane_search.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(StripANSITest, CleansOneLineOfTerminalOutput) {
    struct Case {
        const char* name;
        QString line;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"colour", "\x1b[1;32mgreen text\x1b[0m", "green text"},
        {"blank", " \t  \t", std::nullopt},
        {"empty", "", std::nullopt},
        {"window title before prompt", "\x1b]0;my title\x07$ ls", "$ ls"},
        {"title ended by ESC backslash", "\x1b]2;t\x1b\\ready", "ready"},
        {"carriage return at end", "done\r", "done"},
        {"tab inside", "a\tb", "a\tb"},
        {"private mode", "\x1b[?25lhidden cursor\x1b[?25h", "hidden cursor"},
        {"other escape",
         "\x1b"
         "7saved\x1b"
         "8",
         "saved"},
        {"C1 and DEL", QString("x") + QChar(0x9b) + QChar(0x7f) + "y", "xy"},
        {"unicode spaces trimmed", QString(QChar(0x3000)) + "wide" + QChar(0x00a0), "wide"},
        {"text kept", "h\u00e9llo \u2713", "h\u00e9llo \u2713"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(stripANSI(c.line), c.expected) << c.name;
}

// Output as it arrives in pieces, each piece read at its own time: the lines
// reported are the ones the terminal ends up showing, each once.
TEST(StreamLinesTest, LinesAsTheTerminalShowsThemOnceEnded) {
    struct Case {
        const char* name;
        QStringList pieces;
        QStringList expected;
    };
    const Case cases[] = {
        {"typed key by key", {"$ e", "c", "h", "o", " hi", "\r\n", "hi\r\n"}, {"$ echo hi", "hi"}},
        {"progress bar", {"[1/3] ..\r", "[2/3] ....\r", "[3/3] done\r\n"}, {"[3/3] done"}},
        {"rubbed out", {"$ lss", "\b \b", "\b\x1b[K", "s -l\n"}, {"$ ls -l"}},
        {"rewritten shorter", {"downloading 100%\r\x1b[2Kdone\n"}, {"done"}},
        {"coloured, escape cut in two", {"\x1b[3", "1mred\x1b[0m and \x1b]0;t", "itle\x07plain\n"},
         {"red and plain"}},
        {"rows placed by cursor moves", {"\x1b[3;1H  1. Yes\x1b[4;1H> 2. No\x1b[5;1H"},
         {"1. Yes", "> 2. No"}},
        {"cursor moved along the line", {"ab\x1b[3Cc\x1b[1Gz\n"}, {"zb   c"}},
        {"blank lines dropped", {"\n \t\n\r\n"}, {}},
        {"unended line held", {"partial"}, {}},
    };
    for (const Case& c : cases) {
        StreamLines lines;
        QStringList got;
        qint64 now = 0;
        for (const QString& piece : c.pieces)
            got += lines.feed(piece, now += 150);
        got += lines.feed(QString(), now + 150);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

// A line that stays unended and the same for a while goes out (a prompt),
// and once only: ended as it was, it is not repeated; ended otherwise, its
// final text follows.
TEST(StreamLinesTest, AStillLineGoesOutOnce) {
    StreamLines lines;
    EXPECT_TRUE(lines.feed("$ ", 0).isEmpty());
    EXPECT_TRUE(lines.feed(QString(), HeldLine::kStillMs - 1).isEmpty());
    EXPECT_EQ(lines.feed(QString(), HeldLine::kStillMs), QStringList{"$"});
    EXPECT_TRUE(lines.feed(QString(), 5 * HeldLine::kStillMs).isEmpty());
    EXPECT_TRUE(lines.feed("\r\n", 5 * HeldLine::kStillMs).isEmpty()) << "not repeated";
    EXPECT_TRUE(lines.feed("$ ", 6 * HeldLine::kStillMs).isEmpty());
    EXPECT_EQ(lines.feed(QString(), 7 * HeldLine::kStillMs), QStringList{"$"});
    EXPECT_EQ(lines.feed("ls\r\n", 8 * HeldLine::kStillMs), QStringList{"ls"}) << "its rest";
    const QString endless(screen_limits::kLongestLine + 10, QLatin1Char('x'));
    EXPECT_EQ(lines.feed(endless, 9 * HeldLine::kStillMs).size(), 1) << "cut at its longest";
}

TEST(StableKeyTest, WorkingDirectoryAndTmuxTarget) {
    EXPECT_EQ(PTYSession::cwdFromStableKey("agent:claudeCode:ttys004:/Users/a/my:proj"),
              "/Users/a/my:proj");
    EXPECT_EQ(PTYSession::cwdFromStableKey("agent:claudeCode:ttys004"), "");
    EXPECT_EQ(TmuxPaneSearch::target("tmux:main:2:1", "main"), "main:2.1");
    EXPECT_EQ(TmuxPaneSearch::target("tmux:main:2", "main"), "main:0.0");
}

TEST(PaneListingTest, SkipsMalformedLinesAndKeepsThePaneId) {
    const QString listing = "412|work|1|0|/home/a/proj|claude|%3\n"
                            "abc|work|1|1|/home/a|zsh|%4\n"
                            "77|work|1|2|/home/a|zsh\n"
                            "+78|work|1|3|/home/a|vim|extra|%6\n"
                            "\n"
                            "99999999999|work|1|4|/|sh|%7\n"
                            "79|work|1|5|/|sh|notanid\n";
    const auto panes = TmuxPaneSearch::parsePaneListing(listing);
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_EQ(panes[0], (TmuxPaneSearch::PaneInfo{412, "work:1.0", "/home/a/proj", "claude", "%3"}));
    EXPECT_EQ(panes[1], (TmuxPaneSearch::PaneInfo{78, "work:1.3", "/home/a", "vim", "%6"}));
}

TEST(PaneChoiceTest, PidOrTheOnePaneOfExactlyThatFolder) {
    using P = TmuxPaneSearch::PaneInfo;
    const std::vector<P> panes = {
        {10, "s:0.0", "/w", "zsh", "%0"},
        {11, "s:0.1", "/w/sub", "Claude", "%1"},
        {12, "s:0.2", "/w", "claude", "%2"},
        {13, "s:0.3", "/other", "node", "%3"},
        {14, "s:0.4", "/x/api-old", "claude", "%4"},
    };
    EXPECT_EQ(TmuxPaneSearch::paneOfProcess(panes, 13), "%3");
    EXPECT_EQ(TmuxPaneSearch::paneOfProcess(panes, 99), std::nullopt);
    struct Case {
        const char* name;
        QString cwd;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"two panes in the folder: neither", "/w", std::nullopt},
        {"the one pane of the folder", "/w/sub", "%1"},
        {"a folder that only begins another", "/x/api", std::nullopt},
        {"exact folder, whatever runs there", "/other", "%3"},
        {"no folder", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TmuxPaneSearch::paneOfFolder(panes, c.cwd), c.expected) << c.name;
}

} // namespace
} // namespace vantle
