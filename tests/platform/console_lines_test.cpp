#include "platform/console_lines.h"

#include "support/pty_harness.h"

#include <gtest/gtest.h>

namespace vantle::test {
namespace {

// On a real terminal the program's job holds: a readiness with no line behind
// it (the shell took the line the moment it handed the terminal over) leaves
// the main thread free, so a Ctrl-C or the next line is still answered; typed
// lines and the end of input are read as before.
TEST(ConsoleLinesTest, ATerminalWithNothingToReadNeverHoldsTheMainThread) {
    PtySpawnOptions probe;
    probe.program = CONSOLE_LINES_PROBE;
    PtyHarness terminal;
    ASSERT_TRUE(terminal.spawn(probe)) << terminal.error();
    ASSERT_TRUE(terminal.waitForText("ready\r\n")) << terminal.output();
    ASSERT_TRUE(terminal.write("hello\n"));
    ASSERT_TRUE(terminal.waitForText("line hello\r\n")) << terminal.output();

    ASSERT_TRUE(terminal.write("stale\n"));
    // Nothing more is typed until the reader has returned.
    EXPECT_TRUE(terminal.waitForText("stale answered\r\n")) << terminal.output();

    ASSERT_TRUE(terminal.write("after\n"));
    EXPECT_TRUE(terminal.waitForText("line after\r\n")) << terminal.output();
    ASSERT_TRUE(terminal.write("\x04"));
    EXPECT_TRUE(terminal.waitForText("end of input\r\n")) << terminal.output();
    EXPECT_EQ(terminal.waitExit(), 0);
}

} // namespace
} // namespace vantle::test
