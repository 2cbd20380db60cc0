#include "transcripts/claude_transcript_files.h"

#include "transcript_fixture.h"

#include <QDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vantle;
using namespace vantle::ClaudeTranscripts;
using test::writeFile;

namespace {

class ClaudeTranscriptFilesTest : public test::TempHomeTest {};

TEST_F(ClaudeTranscriptFilesTest, TailStartsAtAWholeLine) {
    const QString small = writeFile(home.file("small.jsonl"), QByteArray(99, 'a') + "\n");
    EXPECT_EQ(readTail(small, 8192), QString(99, QLatin1Char('a')) + "\n");

    // 10,000 bytes: the window starts at 1,808, inside the line that ends at 1,999.
    QByteArray lines;
    for (int i = 0; i < 5; ++i)
        lines += QByteArray(1999, char('0' + i)) + "\n";
    const QString ten = writeFile(home.file("ten.jsonl"), lines);
    const auto tail = readTailBytes(ten, 8192);
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->offset, 2000);
    EXPECT_EQ(tail->bytes, lines.mid(2000));

    const QString noNewline = writeFile(home.file("one.jsonl"), QByteArray(10'000, 'x'));
    EXPECT_EQ(readTail(noNewline, 8192)->size(), 8192);
    EXPECT_EQ(readTail(noNewline, 0), QString());

    // A window that starts inside a multi-byte character: the damage goes with
    // the dropped partial line.
    const QString utf8 = writeFile(home.file("utf8.jsonl"), "\xc3\xa9\xc3\xa9\nok\n");
    EXPECT_EQ(readTail(utf8, 6), QStringLiteral("ok\n"));
    EXPECT_EQ(readTail(home.file("absent.jsonl"), 10), std::nullopt);
}

TEST_F(ClaudeTranscriptFilesTest, RecordedWorkingDirectoryOfTheFirstLine) {
    const struct {
        const char* name;
        QByteArray content;
        std::optional<QString> cwd;
    } cases[] = {
        {"plain",
         R"({"cwd":"/home/me/p","type":"user"})"
         "\n{}\n",
         QStringLiteral("/home/me/p")},
        {"leading empty lines",
         "\n\n"
         R"({"cwd":"/x"})",
         QStringLiteral("/x")},
        {"not an object", "[1,2]\n", std::nullopt},
        {"cwd not text",
         R"({"cwd":3})"
         "\n",
         std::nullopt},
        {"first line too long", R"({"cwd":"/x","pad":")" + QByteArray(9000, 'p') + "\"}\n",
         std::nullopt},
        {"head ends in a character",
         R"({"cwd":"/x"})"
         "\n" +
             QByteArray(8191 - 13, 'p') + "\xc3\xa9",
         std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(transcriptCwd(writeFile(home.file("cwd.jsonl"), c.content)), c.cwd);
    }
    EXPECT_EQ(transcriptCwd(home.file("missing.jsonl")), std::nullopt);
}

TEST_F(ClaudeTranscriptFilesTest, InterruptMarkerOnlyOnTheLastLine) {
    const QString marker = QStringLiteral("{\"text\":\"[Request interrupted by user]\"}");
    EXPECT_TRUE(isInterruptMarker("a\n" + marker));
    EXPECT_TRUE(isInterruptMarker("a\n" + marker + "\n\n\n"));
    EXPECT_FALSE(isInterruptMarker(marker + "\n{}"));
    EXPECT_FALSE(isInterruptMarker(QString()));
    EXPECT_FALSE(isInterruptMarker(std::nullopt));
}

TEST_F(ClaudeTranscriptFilesTest, NormalizeTrimsPunctuationThenBlanks) {
    const struct {
        QString text;
        QString normalized;
    } cases[] = {
        {QStringLiteral("**Fix The Build!**"), QStringLiteral("fix the build")},
        {QStringLiteral(" **Fix The Build!** "), QStringLiteral("**fix the build!**")},
        {QStringLiteral("\n  \"Quoted\"\t."), QStringLiteral("\"quoted\"")},
        {QStringLiteral("\u00c9t\u00e9 \u2014"), QStringLiteral("\u00e9t\u00e9")},
        {QStringLiteral("!!!"), QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(normalize(c.text), c.normalized);
    }
}

TEST_F(ClaudeTranscriptFilesTest, ListingKeepsRegularJsonlFilesOnly) {
    const QString folder = home.file("proj");
    writeFile(folder + "/a.jsonl", "{}");
    writeFile(folder + "/b.JSONL", "{}");
    writeFile(folder + "/c.json", "{}");
    writeFile(folder + "/.hidden.jsonl", "{}");
    QDir().mkpath(folder + "/d.jsonl");
    ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/e.jsonl").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(folder + "/a.jsonl", folder + "/f.jsonl"));
    ASSERT_TRUE(QFile::link(folder + "/gone", folder + "/g.jsonl"));

    QStringList names;
    for (const TranscriptFile& file : transcriptFiles(folder)) {
        names.append(QFileInfo(file.path).fileName());
        EXPECT_EQ(file.modified, QFileInfo(file.path).lastModified());
    }
    names.sort();
    EXPECT_EQ(names, (QStringList{".hidden.jsonl", "a.jsonl", "f.jsonl"}));
    EXPECT_TRUE(transcriptFiles(home.file("nowhere")).isEmpty());
}

} // namespace
