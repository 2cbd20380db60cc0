// Pure helpers of the PTY session: cleaning output lines, reading stable keys,
// reading tmux pane listings and choosing a pane.
#include "terminals/pty_session.h"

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
        EXPECT_EQ(PTYSession::stripANSI(c.line), c.expected) << c.name;
}

TEST(StableKeyTest, WorkingDirectoryAndTmuxTarget) {
    EXPECT_EQ(PTYSession::cwdFromStableKey("agent:claudeCode:ttys004:/Users/a/my:proj"),
              "/Users/a/my:proj");
    EXPECT_EQ(PTYSession::cwdFromStableKey("agent:claudeCode:ttys004"), "");
    EXPECT_EQ(PTYSession::tmuxTarget("tmux:main:2:1", "main"), "main:2.1");
    EXPECT_EQ(PTYSession::tmuxTarget("tmux:main:2", "main"), "main:0.0");
}

TEST(PaneListingTest, SkipsMalformedLinesAndKeepsThePaneId) {
    const QString listing = "412|work|1|0|/home/a/proj|claude|%3\n"
                            "abc|work|1|1|/home/a|zsh|%4\n"
                            "77|work|1|2|/home/a|zsh\n"
                            "+78|work|1|3|/home/a|vim|extra|%6\n"
                            "\n"
                            "99999999999|work|1|4|/|sh|%7\n"
                            "79|work|1|5|/|sh|notanid\n";
    const auto panes = PTYSession::parsePaneListing(listing);
    ASSERT_EQ(panes.size(), 2u);
    EXPECT_EQ(panes[0], (PTYSession::PaneInfo{412, "work:1.0", "/home/a/proj", "claude", "%3"}));
    EXPECT_EQ(panes[1], (PTYSession::PaneInfo{78, "work:1.3", "/home/a", "vim", "%6"}));
}

TEST(PaneChoiceTest, PidOrTheOnePaneOfExactlyThatFolder) {
    using P = PTYSession::PaneInfo;
    const std::vector<P> panes = {
        {10, "s:0.0", "/w", "zsh", "%0"},
        {11, "s:0.1", "/w/sub", "Claude", "%1"},
        {12, "s:0.2", "/w", "claude", "%2"},
        {13, "s:0.3", "/other", "node", "%3"},
        {14, "s:0.4", "/x/api-old", "claude", "%4"},
    };
    EXPECT_EQ(PTYSession::paneOfProcess(panes, 13), "%3");
    EXPECT_EQ(PTYSession::paneOfProcess(panes, 99), std::nullopt);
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
        EXPECT_EQ(PTYSession::paneOfFolder(panes, c.cwd), c.expected) << c.name;
}

} // namespace
} // namespace vantle
