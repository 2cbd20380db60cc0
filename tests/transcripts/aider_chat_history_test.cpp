#include "transcripts/aider_chat_history.h"

#include "transcript_fixture.h"

#include <QDir>
#include <gtest/gtest.h>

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

TEST_F(AiderChatHistoryTest, OnlyARegularFileInsideTheFolderIsAHistory) {
    const QString repo = home.file("repo");
    QDir().mkpath(repo + "/.aider.chat.history.md");
    EXPECT_EQ(AiderChatHistory::url(repo), std::nullopt);
    EXPECT_EQ(AiderChatHistory::url(home.file("absent")), std::nullopt);

    // A link to a history elsewhere is not followed.
    const QString other = writeFile(home.file("other/.aider.chat.history.md"), "#### secret\n");
    const QString linked = home.file("linked");
    QDir().mkpath(linked);
    ASSERT_TRUE(QFile::link(other, linked + "/.aider.chat.history.md"));
    EXPECT_EQ(AiderChatHistory::url(linked), std::nullopt);
    EXPECT_TRUE(AiderChatHistory::chatMessages(linked + "/.aider.chat.history.md").isEmpty());

    const QString invalid = writeFile(home.file("bad/.aider.chat.history.md"), "#### \xff\xfe\n");
    EXPECT_TRUE(AiderChatHistory::chatMessages(invalid).isEmpty());
}

} // namespace
