// The count of what the processes on a terminal wrote, read from the real
// process table with real pseudo-terminals.
#include "terminals/process_writes.h"

#include "platform/pty.h"

#include <QProcess>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace vantle {
namespace {

// The real reader: a process detached from every session, writing to a
// terminal on its standard output, counts for that terminal.
TEST(ProcessWritesTest, AProcessOnATerminalCountsForIt) {
    const Pty::Pair pair = Pty::open();
    ASSERT_EQ(pair.error, Pty::Pair::Error::none);
    const ProcessWrites& writes = ProcessWrites::current();
    EXPECT_EQ(writes.terminalWrites(QString()), std::nullopt);
    EXPECT_EQ(writes.terminalWrites(pair.slavePath), std::nullopt)
        << "nothing on it: nothing can tell";
    QProcess child;
    child.setStandardOutputFile(pair.slavePath);
    child.start("/usr/bin/setsid", {"/bin/sh", "-c", "printf %02000d 0; read x; printf x"});
    ASSERT_TRUE(child.waitForStarted());
    // Its output read off the terminal tells it wrote; a word on another
    // stream would have the shell move its standard output while it writes.
    qsizetype arrived = 0;
    while (arrived < 2000) {
        pollfd ready{pair.masterFD, POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
        char bytes[4096];
        const ssize_t n = ::read(pair.masterFD, bytes, sizeof bytes);
        ASSERT_GT(n, 0);
        arrived += n;
    }
    const auto written = writes.terminalWrites(pair.slavePath);
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->writers.contains(qint32(child.processId())));
    EXPECT_GE(written->bytes, 2000u);
    EXPECT_EQ(writes.terminalWrites(pair.slavePath), written) << "unchanged while it is still";
    child.write("\n");
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished());
    ::close(pair.masterFD);
    ::close(pair.slaveFD);
}

// Counts asked for one pass share the listing begun when the pass began: a
// process that came on the terminal since is seen by the next pass, or by a
// count asked on its own.
TEST(ProcessWritesTest, CountsOfOnePassShareTheListingBegunWithIt) {
    const Pty::Pair pair = Pty::open();
    ASSERT_EQ(pair.error, Pty::Pair::Error::none);
    const ProcessWrites& writes = ProcessWrites::current();
    const auto passBegan = std::chrono::steady_clock::now();
    EXPECT_EQ(writes.terminalWrites(pair.slavePath, passBegan), std::nullopt);
    QProcess child;
    child.setStandardOutputFile(pair.slavePath);
    child.start("/usr/bin/setsid", {"/bin/sh", "-c", "printf x; read x"});
    ASSERT_TRUE(child.waitForStarted());
    pollfd ready{pair.masterFD, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 30'000), 1);
    EXPECT_EQ(writes.terminalWrites(pair.slavePath, passBegan), std::nullopt)
        << "the pass's own listing, from before the process came";
    const auto alone = writes.terminalWrites(pair.slavePath);
    ASSERT_TRUE(alone);
    EXPECT_TRUE(alone->writers.contains(qint32(child.processId())));
    EXPECT_EQ(writes.terminalWrites(pair.slavePath, std::chrono::steady_clock::now()), alone)
        << "the next pass";
    child.closeWriteChannel();
    ASSERT_TRUE(child.waitForFinished());
    ::close(pair.masterFD);
    ::close(pair.slaveFD);
}

} // namespace
} // namespace vantle
