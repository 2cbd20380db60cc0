// The count of what the processes on a terminal wrote, read from the real
// process table with real pseudo-terminals.
#include "terminals/process_writes.h"

#include "platform/process_table.h"
#include "platform/pty.h"
#include "support/coro_test.h"

#include <QProcess>
#include <QScopeGuard>

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {
namespace {

// Reads the terminal until each of `letters` came, in any order; false when
// one did not in time.
bool arrives(int masterFD, const QByteArray& letters) {
    QByteArray got;
    while (!std::all_of(letters.cbegin(), letters.cend(),
                        [&](char letter) { return got.contains(letter); })) {
        pollfd ready{masterFD, POLLIN, 0};
        if (::poll(&ready, 1, int(test::kWaitLimit.count())) != 1)
            return false;
        char bytes[256];
        const ssize_t n = ::read(masterFD, bytes, sizeof bytes);
        if (n <= 0)
            return false;
        got.append(bytes, n);
    }
    return true;
}

// A shell detached from every session, writing to `terminal`, each "read"
// of its script waiting for a line from the test. The test collects it: one
// that ended stays in the table until then.
struct DetachedShell {
    DetachedShell(const char* script, int terminal, const QString& argument) {
        int lines[2];
        if (::pipe2(lines, O_CLOEXEC) != 0)
            return;
        feed = lines[1];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, lines[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, terminal, STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const QByteArray path = argument.toLocal8Bit();
        const char* argv[] = {"/usr/bin/setsid", "/bin/sh", "-c", script,
                              path.constData(),  nullptr};
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0)
            pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        ::close(lines[0]);
    }
    ~DetachedShell() {
        ::close(feed);
        if (pid > 0)
            ::waitpid(pid, nullptr, 0);
    }
    bool next() const { return ::write(feed, "\n", 1) == 1; }

    pid_t pid = 0;
    int feed = -1;
};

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

// Where a process was found is kept between counts, yet it is counted only on
// the terminal it is on now: not once it ended (uncollected, its pid still
// listed), nor after it moved its output to another terminal, where it is
// found instead.
TEST(ProcessWritesTest, AProcessCountsOnlyWhereItIsNow) {
    const Pty::Pair first = Pty::open();
    const Pty::Pair second = Pty::open();
    ASSERT_EQ(first.error, Pty::Pair::Error::none);
    ASSERT_EQ(second.error, Pty::Pair::Error::none);
    const auto closeAll = qScopeGuard([&] {
        for (const int fd : {first.masterFD, first.slaveFD, second.masterFD, second.slaveFD})
            ::close(fd);
    });
    const DetachedShell ending("printf a; read line", first.slaveFD, QString());
    const DetachedShell moving("printf b; read line; exec >\"$0\"; printf c; read line",
                               first.slaveFD, second.slavePath);
    ASSERT_GT(ending.pid, 0);
    ASSERT_GT(moving.pid, 0);
    ASSERT_TRUE(arrives(first.masterFD, "ab"));
    const ProcessWrites& writes = ProcessWrites::current();
    const auto both = writes.terminalWrites(first.slavePath);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->writers,
              QList<qint32>({std::min(ending.pid, moving.pid), std::max(ending.pid, moving.pid)}));

    ASSERT_TRUE(ending.next());
    ASSERT_TRUE(moving.next());
    ASSERT_TRUE(arrives(second.masterFD, "c"));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto record = ProcessTable::current().record(ending.pid);
        return record && record->ended;
    }));
    EXPECT_EQ(writes.terminalWrites(first.slavePath), std::nullopt)
        << "one ended, the other moved: none is on it";
    const auto moved = writes.terminalWrites(second.slavePath);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->writers, QList<qint32>{moving.pid});
    ASSERT_TRUE(moving.next());
}

} // namespace
} // namespace vantle
