// Reading a pane that is not piped to us by what its history grew: a pane
// stood in for by its rows, read the way tmux captures them.
#include "terminals/tmux/pane_history.h"
#include "terminals/tmux/pipe_opening.h"

#include <gtest/gtest.h>

namespace vantle {
namespace {

// A pane: every row tmux holds, the visible ones last, the cursor below
// the last row written.
struct FakePane {
    qint64 limit = 100000;
    qint64 height = 5;
    QStringList rows = QStringList(5, QString());
    qint64 cursorY = 0;

    qint64 history() const { return rows.size() - height; }
    void write(const QString& line) {
        rows[history() + cursorY] = line;
        if (cursorY + 1 < height) {
            ++cursorY;
            return;
        }
        rows.append(QString());
        if (history() >= limit) // tmux drops the oldest tenth at once
            rows.remove(0, std::max<qint64>(1, limit / 10));
    }
    void type(const QString& text) { rows[history() + cursorY] += text; }
    PaneRead read(qint64 start) const {
        PanePosition at{history(), limit, cursorY, height, 80, false};
        const qint64 first = std::clamp(start, -at.historySize, height - 1);
        return {at, first, rows.mid(at.historySize + first), std::nullopt};
    }
};

QStringList readAll(PaneHistory& history, const FakePane& pane, qint64 now) {
    QStringList lines;
    for (int pass = 0; pass < 20; ++pass) {
        const PaneHistory::Result result = history.next(pane.read(history.captureStart()), now);
        lines += result.lines;
        if (!result.readAgain)
            break;
    }
    return lines;
}

// Bursts of numbered lines of every size between reads, short of what the
// history keeps: each line once, in order, also once the history is full.
TEST(PaneHistoryTest, EveryLineOnceWhateverCameBetweenReads) {
    for (const qint64 limit : {qint64(100000), qint64(300)}) {
        SCOPED_TRACE(limit);
        FakePane pane;
        pane.limit = limit;
        pane.write("before");
        PaneHistory history;
        history.start(pane.read(-PaneHistory::kAnchorRows), 0);
        QStringList got;
        int written = 0;
        for (const int burst : {1, 0, 3, 40, 7, 200, 0, 250, 2, 120, 9, 260, 1}) {
            for (int i = 0; i < burst; ++i)
                pane.write(QString::number(++written));
            got += readAll(history, pane, 0);
        }
        QStringList expected;
        for (int i = 1; i <= written; ++i)
            expected.append(QString::number(i));
        EXPECT_EQ(got, expected);
    }
}

// clear-history empties the history and leaves the screen: the rows after
// the last ones reported still come, once.
TEST(PaneHistoryTest, AClearedHistoryLosesNothingAndRepeatsNothing) {
    FakePane pane;
    for (int i = 1; i <= 30; ++i)
        pane.write(QString::number(i));
    PaneHistory history;
    history.start(pane.read(-PaneHistory::kAnchorRows), 0);
    pane.write("31");
    pane.write("32");
    pane.rows.remove(0, pane.history());
    EXPECT_EQ(readAll(history, pane, 0), QStringList({"31", "32"}));
    pane.write("33");
    EXPECT_EQ(readAll(history, pane, 0), QStringList{"33"});
}

// The cursor's line goes out once it ends, or once it stayed the same for
// a while; never twice as the same text.
TEST(PaneHistoryTest, TheCursorsLineWaitsForItsEndOrForStillness) {
    FakePane pane;
    pane.write("ready");
    PaneHistory history;
    history.start(pane.read(-PaneHistory::kAnchorRows), 0);
    pane.type("$ l");
    EXPECT_TRUE(readAll(history, pane, 100).isEmpty());
    pane.type("s");
    EXPECT_TRUE(readAll(history, pane, 200).isEmpty());
    EXPECT_EQ(readAll(history, pane, 200 + HeldLine::kStillMs), QStringList{"$ ls"});
    pane.write(pane.rows[pane.history() + pane.cursorY]); // Enter
    pane.type("$");
    EXPECT_TRUE(readAll(history, pane, 3000).isEmpty()) << "the still line went out already";
    pane.type(" pwd");
    pane.write(pane.rows[pane.history() + pane.cursorY]);
    EXPECT_EQ(readAll(history, pane, 3100), QStringList{"$ pwd"});
}

// Lines that went out another way (the backlog, or a pipe that closed),
// then more the pane wrote before it is read: those come once, the first
// included, whether anything went out before or not.
TEST(PaneHistoryTest, WhatCameAfterTheLinesShownComesOnce) {
    struct Case {
        int shown;   // lines written and shown before
        int written; // lines written after, before the read that resumes
    };
    for (const Case c : {Case{0, 30}, Case{0, 3}, Case{12, 30}, Case{12, 0}}) {
        SCOPED_TRACE(testing::Message() << c.shown << " shown, " << c.written << " after");
        FakePane pane;
        QStringList shown;
        for (int i = 1; i <= c.shown; ++i) {
            pane.write(QString::number(i));
            shown.append(QString::number(i));
        }
        for (int i = 1; i <= c.written; ++i)
            pane.write(QString::number(c.shown + i));
        PaneHistory history;
        // As the caller does: further back until the place is found.
        bool resumed = false;
        for (qint64 back = 4; !resumed && back < (qint64(1) << 16); back *= 4)
            resumed = history.resume(pane.read(-back), shown, 0);
        ASSERT_TRUE(resumed);
        pane.write("last");
        QStringList expected;
        for (int i = 1; i <= c.written; ++i)
            expected.append(QString::number(c.shown + i));
        expected.append("last");
        EXPECT_EQ(readAll(history, pane, 0), expected);
    }
}

TEST(PaneHistoryTest, ReadsThatAreNotWhatWasAskedAreRefused) {
    const QString position = "10 2000 3 5 80 0\n";
    EXPECT_TRUE(PaneRead::parse(position + "a\nb\nc\nd\ne\n", 0));
    EXPECT_EQ(PaneRead::parse(position + "h\ni\na\nb\nc\nd\ne\n", -2)->rows.size(), 7);
    EXPECT_EQ(PaneRead::parse(position + QString(15, '\n'), -100)->start, -10);
    const char* refused[] = {"10 2000 3 5 80 0\na\nb\n", "10 2000 5 5 80 0\n\n\n\n\n\n",
                             "10 x 3 5 80 0\n\n\n\n\n\n", "10 2000 3 5 80 2\n\n\n\n\n\n",
                             "-1 2000 3 5 80 0\n\n\n\n\n\n", "", "10 2000 3 5 80\n"};
    for (const char* output : refused)
        EXPECT_FALSE(PaneRead::parse(output, 0)) << output;
}

// The run that reads a pane and opens our pipe on it: the rows as backfill,
// and the line the cursor still writes held back for the pipe to go on with.
TEST(PipeOpeningTest, TheLineTheCursorWritesIsLeftToThePipe) {
    struct Case {
        const char* name;
        QString position;        // cursor x, cursor y, height
        QStringList screen;      // the visible rows
        QStringList history;     // the joined capture's rows
        QStringList lines;       // the backfill
        QString unfinished;
        qsizetype before = 0;
    };
    const Case cases[] = {
        {"cursor at a row's start: every line whole", "0 2 3", {"one", "two", ""},
         {"one", "two", ""}, {"one", "two"}, ""},
        {"mid-line", "9 2 3", {"line 1", "line 2", "burst lin"},
         {"line 1", "line 2", "burst lin"}, {"line 1", "line 2"}, "burst lin"},
        {"a prompt's blank past what tmux prints", "2 1 3", {"done", ">", ""},
         {"done", "\x1b[1m>\x1b[0m", ""}, {"done"}, "> "},
        {"the cursor back inside its line", "3 0 2", {"abcdef", ""}, {"abcdef", ""}, {},
         "abcdef", 3},
        {"a wrapped line: all of it", "2 1 2", {"aaaa", "bb"}, {"aaaabb"}, {}, "aaaabb"},
        {"text below the cursor: drawn in place", "5 0 2", {"input", "status"},
         {"input", "status"}, {"input", "status"}, ""},
        {"an empty pane", "0 0 2", {"", ""}, {"", ""}, {}, ""},
    };
    for (const Case& c : cases) {
        const QString output = c.position + "\n" + c.screen.join('\n') + "\n" +
                               c.history.join('\n') + "\n1 4242\n";
        const auto opening = PipeOpening::parse(output);
        ASSERT_TRUE(opening) << c.name;
        EXPECT_TRUE(opening->piped) << c.name;
        EXPECT_EQ(opening->server, 4242) << c.name;
        const PipeOpening::Backlog backlog = opening->backlog();
        EXPECT_EQ(backlog.lines, c.lines) << c.name;
        EXPECT_EQ(backlog.unfinished, c.unfinished) << c.name;
        EXPECT_EQ(backlog.before, c.before) << c.name;
    }
    const char* refused[] = {"", "0 0 2\n\n", "0 2 2\na\nb\n\n1 42\n", "0 0 2\na\n1 42\n",
                             "0 0 2\na\nb\nc\n2 42\n", "0 0 2\na\nb\nc\n1 -3\n",
                             "x 0 2\na\nb\nc\n1 42\n"};
    for (const char* output : refused)
        EXPECT_FALSE(PipeOpening::parse(output)) << output;
}

} // namespace
} // namespace vantle
