#include "transcripts/aider_chat_history.h"

#include "transcript_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QStringDecoder>
#include <gtest/gtest.h>

#include <functional>

using namespace vantle;
using test::writeFile;

namespace {

class AiderChatHistoryTest : public test::TempHomeTest {};

QStringList summary(const QList<WireChatMessage>& messages) {
    QStringList lines;
    for (const WireChatMessage& m : messages) {
        lines.append(QStringLiteral("%1|%2|%3|%4").arg(m.id, m.role, *m.blocks[0].text).arg(m.ts));
        EXPECT_EQ(m.blocks.size(), 1);
        EXPECT_EQ(m.blocks[0].type, QStringLiteral("text"));
    }
    return lines;
}

// The newest messages of a read of the whole file; none when it is not UTF-8.
QStringList wholeFileSummary(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    const QStringList all =
        decoder.hasError() ? QStringList{} : summary(AiderChatHistory::chatMessagesOfText(text));
    return all.mid(qMax<qsizetype>(0, all.size() - 300));
}

TEST_F(AiderChatHistoryTest, InputsAndAnswersBecomeTurns) {
    const QString repo = home.file("repo");
    writeFile(repo + "/.aider.chat.history.md", test::fixtureBytes("history.md"));
    const auto url = AiderChatHistory::url(repo);
    ASSERT_TRUE(url);
    EXPECT_EQ(summary(AiderChatHistory::chatMessages(*url)),
              (QStringList{
                  "aider-0|user|first line\nsecond line|0",
                  "aider-1|assistant|answer one\n>not quoted|1",
                  // The lone "#### " made no user message: the next takes index 2.
                  "aider-2|assistant|answer two|2",
                  // The last line has no line feed and is kept.
                  "aider-3|user|last input|3",
              }));
}

TEST_F(AiderChatHistoryTest, SmallHistories) {
    const struct {
        const char* name;
        QString text;
        QStringList messages;
    } cases[] = {
        {"header and output only", "# aider chat started at x\n> Added a.c\n>\n", {}},
        {"user, blank, answers, user",
         "#### hi\n\nline a\nline b\n#### bye\n",
         {"aider-0|user|hi|0", "aider-1|assistant|line a\nline b|1", "aider-2|user|bye|2"}},
        {"blank after input ends the input",
         "#### a\n\n#### b",
         {"aider-0|user|a|0", "aider-1|user|b|1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(summary(AiderChatHistory::chatMessagesOfText(c.text)), c.messages);
    }
}

TEST_F(AiderChatHistoryTest, ALinkIsFollowedAndAFolderReadsAsNoChat) {
    const QString other = writeFile(home.file("other/.aider.chat.history.md"), "#### hello\n");
    const QString linked = home.file("linked");
    QDir().mkpath(linked);
    ASSERT_TRUE(QFile::link(other, linked + "/.aider.chat.history.md"));
    const auto url = AiderChatHistory::url(linked);
    ASSERT_TRUE(url);
    EXPECT_EQ(summary(AiderChatHistory::chatMessages(*url)), QStringList{"aider-0|user|hello|0"});

    const QString repo = home.file("repo");
    QDir().mkpath(repo + "/.aider.chat.history.md");
    ASSERT_TRUE(AiderChatHistory::url(repo));
    EXPECT_TRUE(AiderChatHistory::chatMessages(*AiderChatHistory::url(repo)).isEmpty());
    EXPECT_EQ(AiderChatHistory::url(home.file("absent")), std::nullopt);

    const QString invalid = writeFile(home.file("bad/.aider.chat.history.md"), "#### \xff\xfe\n");
    EXPECT_TRUE(AiderChatHistory::chatMessages(invalid).isEmpty());
}

TEST_F(AiderChatHistoryTest, AHistoryOverTheWindowShowsItsLatestMessages) {
    const QString path = home.file("big/.aider.chat.history.md");
    QByteArray text = "#### the first question\n\n";
    const QByteArray answer = QByteArray(1023, 'a') + '\n';
    text.reserve(AiderChatHistory::kTailBytes + 2 * 1024 * 1024);
    while (text.size() < AiderChatHistory::kTailBytes + 1024 * 1024)
        text += answer;
    text += "#### the latest question\n\nthe latest answer\n";
    writeFile(path, text);
    const QList<WireChatMessage> messages = AiderChatHistory::chatMessages(path);
    // The window starts inside the first answer: its remains belong to no turn.
    EXPECT_EQ(summary(messages), (QStringList{"aider-0|user|the latest question|0",
                                              "aider-1|assistant|the latest answer|1"}));
}

// A history read again after it grew is read on from where the last read
// ended, and gives what a read of the whole file gives.
TEST_F(AiderChatHistoryTest, AGrowingHistoryReadsAsTheWholeFile) {
    const QString path = home.file("repo/.aider.chat.history.md");
    const auto whole = [&] { return wholeFileSummary(path); };
    QByteArray many;
    for (int i = 0; i < 400; ++i)
        many += "#### q" + QByteArray::number(i) + "\n\nanswer " + QByteArray::number(i) + "\n";
    writeFile(path, many);
    const struct {
        const char* name;
        bool rewrite;
        QByteArray bytes;
    } steps[] = {
        {"an answer line without its line feed", false, "more of the answer"},
        {"the line ended, then a new input", false, " and the rest\n#### next\n"},
        {"a blank line after the input", false, "\n"},
        {"a byte order mark inside the text", false, "\xef\xbb\xbfmarked\n"},
        {"written anew, shorter", true, "#### fresh\n\nanswer\n"},
        {"written anew, same length", true, "#### other\n\nreply \n"},
        {"a line that is not UTF-8", false, "#### \xff\n"},
        {"more after it", false, "#### fine\n"},
    };
    EXPECT_EQ(summary(AiderChatHistory::chatMessages(path)), whole());
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        test::writeOrAppend(path, step.bytes, step.rewrite);
        EXPECT_EQ(summary(AiderChatHistory::chatMessages(path)), whole());
    }
}

// A write that stopped inside a character leaves the finished messages shown;
// the cut line is read once it is whole.
TEST_F(AiderChatHistoryTest, AHistoryCutInsideACharacterKeepsItsFinishedMessages) {
    const QString path = home.file("repo/.aider.chat.history.md");
    writeFile(path, "#### hello\n\nanswer\n");
    const QStringList finished = summary(AiderChatHistory::chatMessages(path));
    ASSERT_EQ(finished.size(), 2);
    const QByteArray last = "#### caf\xc3\xa9\n";
    const qsizetype cut = last.indexOf('\xc3') + 1;
    test::appendFile(path, last.left(cut));
    EXPECT_EQ(summary(AiderChatHistory::chatMessages(path)), finished);
    test::appendFile(path, last.mid(cut));
    const QStringList grown = summary(AiderChatHistory::chatMessages(path));
    ASSERT_EQ(grown.size(), 3);
    EXPECT_EQ(grown.first(2), finished);
    EXPECT_EQ(grown.last(), QStringLiteral("aider-2|user|caf\u00e9|2"));
}

// A history changed otherwise than by growing is read anew, though the bytes
// before the old end stayed as they were.
TEST_F(AiderChatHistoryTest, AHistoryChangedInPlaceOrRewrittenIsReadAnew) {
    const QString path = home.file("repo/.aider.chat.history.md");
    QByteArray many;
    for (int i = 0; i < 20; ++i)
        many +=
            "#### question " + QByteArray::number(i) + "\n\nanswer " + QByteArray::number(i) + "\n";
    const qint64 typoAt = many.indexOf("answer 5");
    const struct {
        const char* name;
        std::function<void()> change;
    } changes[] = {
        {"a typo fixed in place, same size, a second later",
         [&] {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             file.seek(typoAt);
             file.write("ANSWER");
             file.setFileTime(QFileInfo(path).lastModified().addSecs(1),
                              QFileDevice::FileModificationTime);
         }},
        {"cut and written longer, the bytes before the old end unchanged",
         [&] {
             QByteArray regrown = many;
             regrown.replace("question 0", "QUESTION 0");
             writeFile(path, regrown + "#### one more\n");
         }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        writeFile(path, many);
        EXPECT_EQ(summary(AiderChatHistory::chatMessages(path)), wholeFileSummary(path));
        change.change();
        EXPECT_EQ(summary(AiderChatHistory::chatMessages(path)), wholeFileSummary(path));
        test::appendFile(path, "#### later\n");
        EXPECT_EQ(summary(AiderChatHistory::chatMessages(path)), wholeFileSummary(path));
    }
}

} // namespace
