// The line reader against what a terminal shows: every row's text is what
// tmux shows for the same bytes (checked against a real tmux below), on the
// live road (StreamLines) and on the history road (capture-pane -e read back).
#include "terminals/dec_graphics.h"
#include "terminals/line_reader.h"
#include "terminals/stream_lines.h"
#include "terminals/terminal_text.h"

#include "support/coro_test.h"
#include "support/temp_home.h"
#include "support/tmux_server.h"

#include <QFile>

#include <gtest/gtest.h>

namespace vantle {
namespace {

struct Row {
    const char* name;
    QByteArray bytes;
    QString shown;
    bool drawn = false; // line drawing: tmux's plain capture prints the letters
};

const QList<Row>& rows() {
    static const QList<Row> table = {
        {"tput sgr0", "done\x1b(B\x1b[m", "done"},
        {"coloured prompt", "\x1b[32muser@host\x1b(B\x1b[m:~/proj$ ls", "user@host:~/proj$ ls"},
        {"line drawing in G0", "\x1b(0lqqk\x1b(B", QStringLiteral("\u250c\u2500\u2500\u2510"),
         true},
        {"line drawing shifted in", "\x1b)0\x0elqk\x0f", QStringLiteral("\u250c\u2500\u2510"),
         true},
        {"graphics then ASCII", "\x1b(0q\x1b(B-", QStringLiteral("\u2500-"), true},
        {"device control reply", "A\x1bP1$r0m\x1b\\B", "AB"},
        {"application command (an image)", "C\x1b_Gf=100;AAAA\x1b\\D", "CD"},
        {"privacy message", "E\x1b^private\x1b\\F", "EF"},
        {"start of string", "I\x1bXsome string\x1b\\J", "IJ"},
        {"tmux passthrough", "G\x1bPtmux;\x1b\x1b]52;c;aGk=\x07\x1b\\H", "GH"},
        {"hyperlink", "\x1b]8;;http://x/\x1b\\link\x1b]8;;\x1b\\", "link"},
        {"title by bell", "\x1b]0;title\x07$ ls", "$ ls"},
        {"repeat", "=\x1b[9b", "=========="},
        {"repeat after a colour repeats nothing", "=\x1b[m\x1b[3b", "="},
        {"insert characters", "abcdef\x1b[3D\x1b[2@", "abc  def"},
        {"delete characters", "abcdef\x1b[3D\x1b[2P", "abcf"},
        {"erase characters", "abcdef\x1b[5D\x1b[3X", "a   ef"},
        {"erase to the end", "abcdef\x1b[3D\x1b[K", "abc"},
        {"erase to the start", "abcdef\x1b[3D\x1b[1K", "ef"},
        {"erase the line", "abcdef\x1b[2Kxy", "xy"},
        {"erase below within the line", "abcdef\x1b[3D\x1b[J", "abc"},
        {"save and restore",
         "pre \x1b"
         "7abc\x1b"
         "8X",
         "pre Xbc"},
        {"save and restore by CSI", "pre \x1b[sabc\x1b[uX", "pre Xbc"},
        {"carriage return", "12345\rab", "ab345"},
        {"backspace", "abc\b\bX", "aXc"},
        {"column", "abc\x1b[2GX", "aXc"},
        {"forward", "a\x1b[3Cb", "a   b"},
        {"underline style", "\x1b[4:3mcurly\x1b[m", "curly"},
        {"sequence with intermediates", "a\x1b[2 qb\x1b[>4;1mc", "abc"},
        {"keypad modes", "a\x1b=b\x1b>c", "abc"},
        {"bell",
         "a\x07"
         "b",
         "ab"},
        {"wide characters", "\xe6\x97\xa5\xe6\x9c\xac!", QStringLiteral("\u65e5\u672c!")},
        {"combining mark", "cafe\xcc\x81", QStringLiteral("cafe\u0301")},
        {"C1 control as text",
         "a\xc2\x9b"
         "b",
         "ab"},
    };
    return table;
}

// What the live road reports for `bytes` ended by a line end, fed in
// pieces of `step` bytes.
QStringList streamed(const QByteArray& bytes, qsizetype step) {
    StreamLines lines;
    QStringList got;
    const QByteArray all = bytes + "\r\n";
    for (qsizetype at = 0; at < all.size(); at += step) {
        for (StreamLines::Piece& piece : lines.feedPieces(all.mid(at, step), 0))
            got.append(piece.text);
    }
    return got;
}

TEST(LineReaderTest, EachRowReadsAsTheTerminalShowsIt) {
    for (const Row& row : rows()) {
        const QStringList shown{row.shown};
        EXPECT_EQ(streamed(row.bytes, row.bytes.size() + 2), shown) << row.name;
        EXPECT_EQ(streamed(row.bytes, 1), shown) << row.name << ", byte by byte";
        EXPECT_EQ(stripANSI(QString::fromUtf8(row.bytes)), row.shown) << row.name;
    }
}

// The table itself, shown by a real tmux: each row on a line of its own in
// a pane. The plain capture is the terminal's text (line drawing as its
// letters); the capture with its escapes, read back as the pane's history
// is, gives the row's text.
TEST(LineReaderTest, TheTableIsWhatTmuxShows) {
    test::ScopedHome home;
    QByteArray all;
    for (const Row& row : rows())
        all += row.bytes + "\x1b(B\x1b)B\x0f\x1b[m\r\n";
    all += "end of rows\r\n";
    QFile file(home.file("rows"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(all);
    file.close();
    test::TmuxServer tmux("rows", "cat " + home.file("rows") + "; exec sleep 600", 120,
                          int(rows().size()) + 4);
    ASSERT_TRUE(test::waitUntil([&] {
        return tmux.run({"capture-pane", "-p", "-t", "rows"}).contains("end of rows");
    }));
    const QStringList plain = tmux.run({"capture-pane", "-p", "-t", "rows"}).split('\n');
    const QStringList history =
        cleanRows(tmux.run({"capture-pane", "-p", "-e", "-t", "rows"}).split('\n'));
    ASSERT_GT(plain.size(), rows().size());
    ASSERT_GT(history.size(), rows().size());
    for (qsizetype i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        QString text = trimLine(plain[i]);
        if (row.drawn) {
            for (QChar& c : text)
                c = QChar(char16_t(decGraphic(c.unicode())));
        }
        EXPECT_EQ(text, row.shown) << row.name << " (tmux's capture)";
        EXPECT_EQ(history[i], row.shown) << row.name << " (read back from the capture)";
    }
}

// Lines as a program prints them over several reads, with the time each
// read came at: what the phone gets.
TEST(LineReaderTest, LinesOnceWhateverTheReads) {
    struct Case {
        const char* name;
        QList<QPair<QByteArray, qint64>> reads;
        QStringList expected;
    };
    const qint64 still = HeldLine::kStillMs;
    const Case cases[] = {
        {"a question waits, then its answer",
         {{"Continue? [y/N] ", 0}, {"", still}, {"y\r\n", 2 * still}},
         {"Continue? [y/N]", "y"}},
        {"a question waits, then Enter alone",
         {{"Continue? [y/N] ", 0}, {"", still}, {"\r\n", 2 * still}},
         {"Continue? [y/N]"}},
        {"a question answered before it was still",
         {{"Continue? [y/N] ", 0}, {"y\r\n", 10}},
         {"Continue? [y/N] y"}},
        {"a prompt rewritten after it went out",
         {{"$ ", 0}, {"", still}, {"\r# ls\r\n", 2 * still}},
         {"$", "# ls"}},
        {"a sequence cut between reads",
         {{"a\x1b[3", 0}, {"8;5;1mb\x1bP1$", 10}, {"r\x1b\\c\r\n", 20}},
         {"abc"}},
        {"a character cut between reads",
         {{"caf\xc3", 0}, {"\xa9\r\n", 10}},
         {QStringLiteral("caf\u00e9")}},
        {"a redrawn block stays lines as printed",
         {{"one\r\ntwo\r\n", 0}, {"\x1b[2A\x1b[2Kone\r\n\x1b[2Ktwo\r\n", 10}},
         {"one", "two", "one", "two"}},
    };
    for (const Case& c : cases) {
        StreamLines lines;
        QStringList got;
        for (const auto& [bytes, at] : c.reads) {
            for (StreamLines::Piece& piece : lines.feedPieces(bytes, at))
                got.append(piece.text);
        }
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

} // namespace
} // namespace vantle
