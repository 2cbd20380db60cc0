// The headless screen against the emulator's own screen layer: the same bytes,
// the same sizes, the same rows.
#include "terminals/headless_screen.h"
#include "terminals/screen_grid.h"
#include "terminals/screen_limits.h"

#include "support/coro_test.h"
#include "support/named_case.h"
#include "support/reference_screen.h"
#include "support/temp_home.h"
#include "support/tmux_server.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

namespace vantle {
namespace {

// Feeds both screens and, after each step, wants the same rows.
class BothScreens {
public:
    BothScreens(int cols, int rows) : screen_(cols, rows), reference_(cols, rows) {}

    void feed(const QByteArray& bytes) {
        screen_.feed(bytes);
        reference_.feed(bytes);
    }
    // The screen in blocks of random sizes, so that sequences and characters
    // are cut; the reference whole, as its own text breaks a cut character.
    void feedInBlocks(const QByteArray& bytes, quint32 seed) {
        QRandomGenerator random(seed);
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = random.bounded(1, 97);
            screen_.feed(bytes.mid(at, size));
            at += size;
        }
        reference_.feed(bytes);
    }
    void resize(int cols, int rows) {
        screen_.resize(cols, rows);
        reference_.resize(cols, rows);
    }
    // The first row that differs, or nothing.
    ::testing::AssertionResult same() const {
        if (screen_.rows() != reference_.rows() || screen_.cols() != reference_.cols())
            return ::testing::AssertionFailure() << "sizes differ";
        const QStringList rows = screen_.rowTexts();
        for (int row = 0; row < reference_.rows(); ++row) {
            if (rows[row] != reference_.rowText(row))
                return ::testing::AssertionFailure()
                       << "row " << row << ": \"" << rows[row].toStdString() << "\" against \""
                       << reference_.rowText(row).toStdString() << "\"";
        }
        return ::testing::AssertionSuccess();
    }
    const HeadlessScreen& screen() const { return screen_; }

private:
    HeadlessScreen screen_;
    ReferenceScreen reference_;
};

// The screens of the state engine's fixtures: what the agents showed.
QList<QStringList> fixtureScreens() {
    QList<QStringList> screens;
    const QDir folder(QStringLiteral(VANTLE_STATE_FIXTURES));
    for (const QString& name : folder.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QJsonValue item : QJsonDocument::fromJson(file.readAll()).array()) {
            QStringList lines;
            for (const QJsonValue line : item.toObject().value(QStringLiteral("lines")).toArray())
                lines.append(line.toString());
            if (!lines.isEmpty())
                screens.append(lines);
        }
    }
    return screens;
}

QByteArray styled(const QString& line, int n) {
    // Colour, bold and 256 colours around the text, as the agents paint it.
    return "\x1b[1;3" + QByteArray::number(n % 8) + "m" + line.left(2).toUtf8() +
           "\x1b[0m\x1b[38;5;" + QByteArray::number(n * 37 % 256) + "m" + line.mid(2).toUtf8() +
           "\x1b[m";
}

// An agent of the inline kind (Claude Code, Gemini CLI): the screen written
// below the prompt, then repainted in place by moving up over it.
QByteArray inlineRepaint(const QStringList& lines) {
    QByteArray out = "\x1b[?25l";
    for (int pass = 0; pass < 3; ++pass) {
        if (pass > 0)
            out += "\r\x1b[" + QByteArray::number(lines.size()) + "A";
        for (int i = 0; i < lines.size(); ++i)
            out += "\x1b[2K" + styled(lines[i], i + pass) + (pass == 1 ? " \xe2\xa0\x8b" : "") +
                   "\r\n";
    }
    return out + "\x1b[?25h";
}

// An agent of the full-screen kind (Codex, OpenCode): the alternate screen,
// a scroll region above a fixed status line, rows placed by the cursor.
QByteArray fullScreen(const QStringList& lines) {
    QByteArray out = "\x1b[?1049h\x1b[H\x1b[2J\x1b[1;20r";
    for (int i = 0; i < lines.size(); ++i)
        out += "\x1b[" + QByteArray::number(i % 20 + 1) + ";3H" + styled(lines[i], i);
    out += "\x1b[r\x1b[24;1H\x1b[7m status \x1b[27m\x1b[20;1H";
    for (int i = 0; i < lines.size(); ++i)
        out += "\x1b[1;20r\x1b[20;1H\n" + styled(lines[i], i + 1) + "\x1b[r";
    out += "\x1b[3;1H\x1b[2L\x1b[1M\x1b[S\x1b[T";
    return out;
}

// A plain scrolling program (Aider, a build): lines with line feeds only.
QByteArray plainScroll(const QStringList& lines) {
    QByteArray out;
    for (int repeat = 0; repeat < 4; ++repeat) {
        for (const QString& line : lines)
            out += line.toUtf8() + "\n\r";
    }
    return out;
}

TEST(ScreenGridTest, AgentScreensReadAsTheEmulatorShowsThem) {
    const QList<QStringList> screens = fixtureScreens();
    ASSERT_GT(screens.size(), 20);
    using Paint = QByteArray (*)(const QStringList&);
    const std::pair<const char*, Paint> paints[] = {
        {"inline", inlineRepaint}, {"full screen", fullScreen}, {"plain", plainScroll}};
    const std::pair<int, int> sizes[] = {{80, 24}, {120, 40}, {30, 8}};
    for (const auto& [paintName, paint] : paints) {
        for (const auto& [cols, rows] : sizes) {
            BothScreens both(cols, rows);
            for (qsizetype i = 0; i < screens.size(); ++i) {
                both.feedInBlocks(paint(screens[i]), quint32(i));
                ASSERT_TRUE(both.same())
                    << paintName << " at " << cols << "x" << rows << ", screen " << i << ": "
                    << screens[i].join(u'|').toStdString();
            }
        }
    }
}

struct EdgeCase : test::NamedCase {
    int cols;
    int rows;
    // Steps: bytes, or a size as "resize COLSxROWS".
    std::vector<QByteArray> steps;
};

class ScreenGridEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(ScreenGridEdgeTest, MatchesTheEmulatorAfterEveryStep) {
    const EdgeCase& edge = GetParam();
    BothScreens both(edge.cols, edge.rows);
    for (size_t step = 0; step < edge.steps.size(); ++step) {
        const QByteArray& bytes = edge.steps[step];
        if (bytes.startsWith("resize ")) {
            const QList<QByteArray> size = bytes.mid(7).split('x');
            both.resize(size[0].toInt(), size[1].toInt());
        } else {
            both.feed(bytes);
        }
        ASSERT_TRUE(both.same()) << "after step " << step;
    }
}

QByteArray numbered(int count, const char* prefix = "line ") {
    QByteArray out;
    for (int i = 1; i <= count; ++i)
        out += prefix + QByteArray::number(i) + "\r\n";
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ScreenGridEdgeTest,
    ::testing::Values(
        EdgeCase{{"scrolling_many_screens"}, 20, 5, {numbered(23), "tail", numbered(7)}},
        EdgeCase{{"alternate_screen_apart_from_the_main_one"},
                 20,
                 6,
                 {"before\r\n", "\x1b[?1047h\x1b[3;1Hold", "\x1b[?1047l",
                  "\x1b[?1049h\x1b[2J\x1b[Hfull screen", "\x1b[?1049l",
                  "\x1b[3;5H\x1b[?1048h\x1b[5;1Hmoved\x1b[?1048lback"}},
        EdgeCase{{"scroll_region_up_and_down"},
                 12,
                 8,
                 {numbered(8, "r"), "\x1b[3;6r\x1b[6;1H\n\nnew\x1b[3;1H\x1bM\x1bMtop",
                  "\x1b[2S\x1b[3T\x1b[4;1H\x1b[2L\x1b[1M\x1b[r\x1b[8;1H\n"}},
        EdgeCase{{"left_right_margins"},
                 16,
                 6,
                 {numbered(6, "abcdefghij"), "\x1b[?69h\x1b[3;10s\x1b[2;5r\x1b[5;4H\n\nZ",
                  "\x1b[3;5H\x1b[2@\x1b[3P\x1b[2S\x1b[1T\x1b[?69l\x1b[r"}},
        EdgeCase{{"inserted_and_deleted_characters"},
                 10,
                 3,
                 {"0123456789", "\x1b[1;3H\x1b[2@", "\x1b[1;2H\x1b[4P", "\x1b[1;1H\x1b[3X",
                  "\r\n\xe4\xbd\xa0\xe5\xa5\xbd\xe4\xbd\xa0\xe5\xa5\xbd\x1b[2;2H\x1b[1P",
                  "\x1b[2;1H\x1b[1@"}},
        EdgeCase{{"wide_characters_at_the_edge"},
                 7,
                 4,
                 {"abcdef\xe4\xbd\xa0", "\x1b[2;7H\xf0\x9f\x98\x80x",
                  "\x1b[3;1H\xe4\xbd\xa0\xe5\xa5\xbd\x1b[3;2Hz", "\x1b[4;1H\xe5\xa5\xbd\x1b[4;1Hq",
                  "resize 6x4", "resize 8x4"}},
        EdgeCase{{"combining_characters"},
                 10,
                 3,
                 {"e\xcc\x81 a\xcc\x80\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85\xcc\x86 ",
                  "\r\n\xe4\xbd\xa0\xcc\x81 \xe2\x80\x8b x", "\x1b[3;10Hn\xcc\x83\xcc\x83",
                  "\x1b[1;1H\xcc\x81"}},
        EdgeCase{{"erases_and_selective_erases"},
                 12,
                 5,
                 {numbered(5, "erase me "), "\x1b[2;4H\x1b[K\x1b[3;4H\x1b[1K\x1b[4;1H\x1b[2K",
                  "\x1b[1;1H\x1b[1\"qkeep\x1b[0\"qgone\x1b[?2K\x1b[5;1H\x1b[1\"qP\x1b[0\"q\x1b[?1J",
                  "\x1b[?0J\x1b[1;3H\x1b[J\x1b[H\x1b[1J"}},
        EdgeCase{{"double_width_lines"},
                 12,
                 4,
                 {numbered(4, "double wide "), "\x1b[2;1H\x1b#6", "\x1b[3;1H\x1b#3\x1b[4;1H\x1b#5",
                  "\x1b[2;1Hxy\x1b#5\x1b[1;1H\x1b#8", "\x1b[H\x1b[2Jabcdefghij\x1b[1;1H\x1b#6",
                  "resize 8x4", "\x1b[1;1H\x1b#3\x1b[2;1H\x1b#4"}},
        EdgeCase{{"resize_keeps_text_and_drops_the_top"},
                 20,
                 10,
                 {numbered(9), "resize 10x5", "more", "resize 30x12", numbered(3, "grow "),
                  "\x1b[2;1H", "resize 30x4", "resize 30x10", "\x1b[8;1Hlow", "resize 30x3",
                  "resize 1x1", "z", "resize 4x2"}},
        EdgeCase{{"tabs_and_wraps"},
                 9,
                 4,
                 {"a\tb\tc\td", "\r\n\x1b[3g\x1b[1;4H\x1bH\r\n\t\tx", "0123456789abcdefghij",
                  "\x1b[?7l0123456789ab\x1b[?7h", "\x1b[4;9Hx\x08y"}},
        EdgeCase{{"repeats_and_resets"},
                 10,
                 3,
                 {"ab\x1b[5b",
                  "\x1b"
                  "c",
                  "after reset", "\x1b[!p",
                  "soft\x1b"
                  "8\x1b#8"}}),
    test::CaseName());

TEST(ScreenGridTest, ReadsFollowWhatWasFed) {
    // Many screens fed at once: a read sees all bytes fed before it.
    std::vector<std::unique_ptr<HeadlessScreen>> screens;
    for (int i = 0; i < 6; ++i)
        screens.push_back(std::make_unique<HeadlessScreen>(40, 5));
    for (int round = 1; round <= 200; ++round) {
        for (auto& screen : screens)
            screen->feed(numbered(50, "x"));
        for (size_t i = 0; i < screens.size(); ++i) {
            screens[i]->feed("round " + QByteArray::number(round));
            ASSERT_EQ(screens[i]->rowText(4), "round " + QString::number(round));
        }
    }
    // Far behind, a read shows what the emulator got to and waits for no
    // more; the rest follows, and the size changes in its place among it.
    HeadlessScreen far(40, 5);
    far.feed(numbered(200000));
    far.resize(30, 4);
    far.feed("the end");
    EXPECT_TRUE(test::waitUntil([&] { return far.rowText(3) == "the end"; }));
    EXPECT_EQ(far.rowTexts(),
              QStringList({"line 199998", "line 199999", "line 200000", "the end"}));

    // A screen ended while its job still has bytes to feed.
    for (auto& screen : screens) {
        screen->feed(numbered(20000));
        screen.reset();
    }
}

// Every thread of the pool busy until `letGo` (or the end of the scope), so
// that no screen job can start meanwhile.
struct HeldPool {
    HeldPool() {
        QThreadPool* pool = QThreadPool::globalInstance();
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([go = go, holding = holding] {
                ++*holding;
                go->wait(false);
            });
        held = test::waitUntil([&] { return *holding == pool->maxThreadCount(); });
    }
    ~HeldPool() { letGo(); }
    void letGo() {
        *go = true;
        go->notify_all();
    }
    std::shared_ptr<std::atomic<bool>> go = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> holding = std::make_shared<std::atomic<int>>(0);
    bool held = false;
};

TEST(ScreenGridTest, SmallChunksKeepTheirPlaceAmongFloods) {
    // Small chunks are fed at once only with nothing queued before them: ones
    // that come while a flood is still being fed wait behind it, and reads in
    // the middle change nothing of what the screen ends up showing.
    BothScreens both(80, 24);
    {
        // The pool held busy: the flood's job cannot start before the smalls come.
        HeldPool pool;
        ASSERT_TRUE(pool.held);
        both.feed(numbered(500, "held "));
        both.feed("small 1\r\n");
        pool.letGo();
        ASSERT_TRUE(test::waitUntil([&] { return both.screen().rowText(22) == "small 1"; }));
        EXPECT_TRUE(both.same());
    }
    QRandomGenerator random(81);
    for (int round = 1; round <= 30; ++round) {
        both.feed(numbered(int(random.bounded(1, 4000)), "flood "));
        for (int i = 1; i <= 4; ++i)
            both.feed("\x1b[1msmall\x1b[m " + QByteArray::number(round * 10 + i) + "\r\n");
        if (round % 5 == 0)
            (void)both.screen().rowTexts();
    }
    both.feed("the end");
    ASSERT_TRUE(test::waitUntil([&] { return both.screen().rowText(23) == "the end"; }));
    EXPECT_TRUE(both.same());
    EXPECT_EQ(both.screen().rowTexts().mid(19, 4),
              QStringList({"small 301", "small 302", "small 303", "small 304"}));
}

TEST(ScreenGridTest, AScreenFarBehindItsOutputDropsTheOldestAndShowsTheNewest) {
    // Output the screen cannot draw as fast as it comes (here: no job can
    // run) is bounded: the oldest is dropped, a size among it is kept, and a
    // sequence the dropped bytes began ends there.
    const auto residentBytes = [] {
        QFile status("/proc/self/statm");
        if (!status.open(QIODevice::ReadOnly))
            return qint64(0);
        return status.readAll().split(' ').value(1).toLongLong() * 4096;
    };
    HeadlessScreen screen(40, 5);
    {
        HeldPool pool;
        ASSERT_TRUE(pool.held);
        // Far more than the screen keeps queued, in reader-sized chunks of
        // their own.
        const QByteArray chunk = QByteArray("\x1b[1;31mred\x1b[m ").repeated(4096);
        const qint64 before = residentBytes();
        const auto flood = [&] {
            for (qsizetype fed = 0; fed < 3 * screen_limits::kMostQueuedBytes; fed += chunk.size())
                screen.feed(chunk + QByteArray::number(fed));
        };
        flood();
        screen.resize(30, 4);
        flood();
        screen.feed("\x1b]0;an open title");
        flood();
#ifndef __SANITIZE_ADDRESS__
        // The address sanitizer holds freed memory back from reuse, so only
        // a normal build can tell the dropped bytes by the process's memory.
        EXPECT_LT(residentBytes() - before, 3 * screen_limits::kMostQueuedBytes);
#else
        (void)before;
#endif
        screen.feed("\x1b[2J\x1b[Hthe end");
    }
    EXPECT_TRUE(test::waitUntil([&] { return screen.rowText(0) == "the end"; }));
    EXPECT_EQ(screen.rowTexts(), QStringList({"the end", "", "", ""}));
}

TEST(ScreenGridTest, ACharacterCutBetweenFeedsReadsWhole) {
    HeadlessScreen screen(10, 2);
    for (const char* piece : {"ab\xe2", "\x9d", "\xaf", "c\xf0\x9f", "\x98\x80"})
        screen.feed(piece);
    EXPECT_EQ(screen.rowText(0), QString::fromUtf8("ab\xe2\x9d\xaf"
                                                   "c\xf0\x9f\x98\x80"));
}

TEST(ScreenGridTest, FewerRowsKeepTheCursorOnTheScreen) {
    // Text below a cursor at the top pushes the top row off: the cursor stays
    // on the top row, and an erase there stays within the screen.
    HeadlessScreen screen(20, 10);
    screen.feed("\tabcmidgrow ;0\n\n\n\nz\x1b[H");
    screen.resize(10, 5);
    screen.feed("\x1b[Kx");
    EXPECT_EQ(screen.rowTexts(), QStringList({"x", "", "", "", " z"}));
}

TEST(ScreenGridTest, AWideCharacterInOneColumnStaysInIt) {
    HeadlessScreen screen(1, 2);
    screen.feed("\xe5\xa5\xbd\xe5\xa5\xbd");
    EXPECT_EQ(screen.rowTexts(), QStringList({"\xe5\xa5\xbd", "\xe5\xa5\xbd"}));
}

TEST(ScreenGridTest, ARepeatOfNothingEnds) {
    // The emulator repeats its last character's width over and over: with
    // none yet, or after one of no width, the repeat is left out, and the
    // screen reads as the emulator's own without it. Other repeats stay.
    const std::pair<QByteArray, QByteArray> cases[] = {
        {"\x1b[b|x", "|x"},
        {"\xe2\x80\x8b\x1b[3b\r\n|", "\xe2\x80\x8b\r\n|"},
        {"ab\r\n\xcc\x81\x1b[0b", "ab\r\n\xcc\x81"},
        {"\xcc\x81\x1b#8\x1b[b|", "\xcc\x81\x1b#8|"},
        {"\x1b#[3b|", "|"},
        {"ab\xc2\x85\x1b[3b", "ab\xc2\x85"},
        {"\xcc\x81\x1b[2\x1b[b", "\xcc\x81\x1b[2"},
        {"x\xcc\x81\x1b[2\x1b[b", "x\xcc\x81\x1b[2\x1b[b"},
        {"a\x1b#8\x1b[2b|", "a\x1b#8\x1b[2b|"},
        {"ab\x1b[3b\r\n\xcc\x81"
         "b\x1b[2b",
         "ab\x1b[3b\r\n\xcc\x81"
         "b\x1b[2b"},
    };
    for (const auto& [bytes, without] : cases) {
        ScreenGrid grid(6, 2);
        grid.feed(bytes.constData(), bytes.size());
        ReferenceScreen reference(6, 2);
        reference.feed(without);
        for (int row = 0; row < 2; ++row)
            EXPECT_EQ(grid.rowText(row), reference.rowText(row)) << bytes.toStdString();
    }
}

TEST(ScreenGridTest, ASequenceOfMoreArgumentsThanTheEmulatorHoldsIsCancelled) {
    // Sixteen arguments are taken; more overran the emulator's memory. A
    // cancelled sequence still does the controls inside it.
    const QByteArray sixteen = "\x1b[2;3" + QByteArray(";0").repeated(14) + "Hx";
    ScreenGrid grid(8, 3);
    grid.feed(sixteen.constData(), sixteen.size());
    EXPECT_EQ(grid.rowText(1), "  x");
    for (const QByteArray& more :
         {"\x1b[1;1" + QByteArray(";0").repeated(15) + "Hy",
          "\x1b[" + QByteArray(40, ':') + "3m\r\ny", "\x1b[" + QByteArray(20, ';') + "\n;1Hy"}) {
        ScreenGrid grid(8, 3);
        grid.feed("ab", 2);
        grid.feed(more.constData(), more.size());
        grid.feed("z", 1);
        EXPECT_TRUE(grid.rowText(0).startsWith("ab")) << more.toStdString();
        EXPECT_TRUE(grid.rowText(0).endsWith("yz") || grid.rowText(1).endsWith("yz"))
            << more.toStdString();
    }
}

TEST(ScreenGridTest, ManyCombiningMarksAreKeptWhole) {
    // More text than eight bytes a cell: all of it reads back.
    ScreenGrid grid(8, 2);
    QByteArray row;
    for (int i = 0; i < 8; ++i)
        row += "a\xcc\x81\xcc\x82\xcc\x83\xcc\x84\xcc\x85";
    grid.feed(row.constData(), row.size());
    EXPECT_EQ(grid.rowText(0), QString::fromUtf8(row));
}

// Sequences read as tmux reads them, row by row: the bytes written raw into
// a tmux pane of the same size, and the screen fed the same bytes.
struct TmuxCase : test::NamedCase {
    int cols;
    int rows;
    QByteArray bytes;
};

class ScreenAgainstTmuxTest : public test::TempHomeTest,
                              public ::testing::WithParamInterface<TmuxCase> {};

QByteArray logUnderAStatusLine() {
    // A log scrolling in a region above a status line that is redrawn
    // with the cursor saved and restored around it.
    QByteArray out = "\x1b[1;39r\x1b[39;1H";
    for (int i = 1; i <= 60; ++i) {
        out += "log line " + QByteArray::number(i) + "\r\n";
        if (i % 4 == 0)
            out += "\x1b[s\x1b[40;1H\x1b[2Kstatus " + QByteArray::number(i) + "\x1b[u";
    }
    return out + "tail";
}

TEST_P(ScreenAgainstTmuxTest, ReadsAsTmuxShowsIt) {
    const TmuxCase& c = GetParam();
    QFile file(home.file("bytes"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();
    // Raw, so that the bytes reach tmux as written; then the pane waits.
    test::TmuxServer tmux(
        "raw", QStringLiteral("stty raw -echo; cat '%1'; exec cat >/dev/null").arg(file.fileName()),
        c.cols, c.rows);
    const QString pane = tmux.format("raw", "#{pane_id}");
    ScreenGrid grid(c.cols, c.rows);
    grid.feed(c.bytes.constData(), c.bytes.size());
    QStringList rows;
    for (int row = 0; row < grid.rows(); ++row)
        rows << grid.rowText(row);
    // As capture-pane prints it.
    const QString ours = rows.join('\n').trimmed();
    QString theirs;
    const bool same = test::waitUntil([&] {
        theirs = tmux.run({"capture-pane", "-p", "-t", pane});
        return theirs == ours;
    });
    EXPECT_TRUE(same) << "tmux:\n" << theirs.toStdString() << "\nours:\n" << ours.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, ScreenAgainstTmuxTest,
    ::testing::Values(
        TmuxCase{
            {"cursor_saved_and_restored_around_a_status_line"}, 120, 40, logUnderAStatusLine()},
        TmuxCase{{"alternate_screen_left_shows_the_main_screen_and_its_cursor"},
                 120,
                 40,
                 numbered(30, "main ") + "\x1b[5;3H\x1b[?1049h\x1b[2;1Halternate\x1b[30;9Hmore"
                                         "\x1b[?1049lback"},
        TmuxCase{
            {"alternate_screen_entered_is_clear"}, 120, 40, numbered(30, "main ") + "\x1b[?1049hx"},
        TmuxCase{{"alternate_screen_without_the_cursor"},
                 40,
                 10,
                 numbered(6, "main ") + "\x1b[?1047hin\x1b[?1047l out"},
        TmuxCase{{"margins_set_only_in_their_mode"},
                 40,
                 10,
                 "abc\x1b[s\x1b[5;5Hx\x1b[u|\x1b[?69h\x1b[3;20s\x1b[2;2Hy\x1b[s"
                 "\x1b[6;1H\x1b[?69lz"},
        TmuxCase{{"wide_character_that_cannot_fit_without_autowrap"},
                 120,
                 40,
                 "\x1b[?7l\x1b[1;120H\xe4\xbd\xa0x\x1b[2;119H\xe4\xbd\xa0\xe5\xa5\xbd\x1b[3;120H"
                 "\xf0\x9f\x98\x80\x1b[?7h\x1b[4;1Hnext"},
        TmuxCase{{"characters_deleted_past_the_row_end"},
                 80,
                 24,
                 "0123456789\x1b[1;3H\x1b[20P\r\nabcdefghij\x1b[2;9H\x1b[5@\x1b[2;4H\x1b[80P"}),
    test::CaseName());

TEST(ScreenGridTest, ThePlainAlternateScreenKeepsWhatItShowsAsXtermDoes) {
    // Entered without clearing; cleared when left by the mode that clears.
    ScreenGrid grid(20, 3);
    const auto feed = [&](const QByteArray& bytes) { grid.feed(bytes.constData(), bytes.size()); };
    feed("main\x1b[?1049halt\x1b[?1049l");
    EXPECT_EQ(grid.rowText(0), "main");
    feed("\x1b[?47h");
    EXPECT_EQ(grid.rowText(0), "    alt");
    feed("\x1b[?47l\x1b[?1047h\x1b[?1047l");
    EXPECT_EQ(grid.rowText(0), "main");
    feed("\x1b[?47h");
    EXPECT_EQ(grid.rowText(0), "");
}

// Work past a budget waits, whole bytes at a time, for the next allowance:
// the screen then reads as one fed without a budget, at every size.
TEST(ScreenGridTest, WorkPastABudgetIsDoneInOrderLater) {
    const QByteArray floods[] = {
        QByteArray("\x1b#8").repeated(300) + "abc",
        "\x1b#8\x1b[?69h\x1b[2;39s\x1b[20;2H" + QByteArray("\n").repeated(500) + "x\x1b[?69l",
        "\x1b[5;15r\x1b[10;1H" + numbered(200) + QByteArray("\x1b[3L\x1b[2S\x1bM").repeated(50),
        "\x1b[4h" + QByteArray("inserted ").repeated(100) + "\x1b[4l\x1b[1;3H\x1b[20P" +
            QByteArray("\x1b[1000000@PXLM").repeated(40),
    };
    for (const QByteArray& flood : floods) {
        ScreenGrid whole(40, 20);
        whole.feed(flood.constData(), flood.size());
        ScreenGrid budgeted(40, 20);
        bool wasBehind = false;
        QRandomGenerator random(7);
        for (qsizetype at = 0; at < flood.size();) {
            const qsizetype size = random.bounded(1, 200);
            budgeted.allow(200);
            budgeted.feed(flood.constData() + at, std::min(size, flood.size() - at));
            wasBehind = wasBehind || budgeted.behind();
            at += size;
        }
        for (int rounds = 0; budgeted.behind() && rounds < 100000; ++rounds)
            budgeted.allow(200);
        EXPECT_TRUE(wasBehind) << flood.left(40).toStdString();
        ASSERT_FALSE(budgeted.behind());
        for (int row = 0; row < 20; ++row)
            EXPECT_EQ(budgeted.rowText(row), whole.rowText(row)) << row;
        EXPECT_EQ(budgeted.cursorRow(), whole.cursorRow());
        EXPECT_EQ(budgeted.cursorCol(), whole.cursorCol());
    }
}

TEST(ScreenGridTest, AReadBehindCostlyOutputAnswersStaleThenCatchesUp) {
    // On the largest screen, output whose every few bytes move the whole
    // screen: a read does a slice of it and answers the rows as far as it
    // got, named stale; the job draws the rest.
    HeadlessScreen screen(screen_limits::kMostCols, screen_limits::kMostRows);
    const QByteArray flood = "\x1b[?69h\x1b[2;1279s\x1b[400;2H" +
                             QByteArray("\x1b#8\n").repeated(8192) +
                             "\x1b[?69l\x1b[r\x1b[H\x1b[2Jthe end";
    {
        HeldPool pool;
        ASSERT_TRUE(pool.held);
        screen.feed(flood);
        const HeadlessScreen::Rows rows = screen.read();
        EXPECT_TRUE(rows.stale);
        EXPECT_EQ(rows.texts.size(), screen_limits::kMostRows);
    }
    ASSERT_TRUE(test::waitUntil([&] {
        const HeadlessScreen::Rows rows = screen.read();
        return !rows.stale && rows.texts.value(0) == "the end";
    }));
}

} // namespace
} // namespace vantle
