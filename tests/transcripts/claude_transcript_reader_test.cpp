#include "transcripts/claude_transcript_reader.h"

#include "transcript_fixture.h"
#include "transcripts/claude_transcript_files.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::ClaudeTranscripts;
using test::fixturePath;
using test::writeFile;

namespace {

class ClaudeTranscriptReaderTest : public test::TempHomeTest {};

WireChatBlock text(const QString& t) {
    WireChatBlock b;
    b.type = QStringLiteral("text");
    b.text = t;
    return b;
}

WireChatBlock tool(const QString& name, std::optional<QString> target,
                   std::optional<QString> result = std::nullopt,
                   std::optional<bool> isError = std::nullopt) {
    WireChatBlock b;
    b.type = QStringLiteral("tool");
    b.toolName = name;
    b.toolTarget = std::move(target);
    b.result = std::move(result);
    b.isError = isError;
    return b;
}

TEST_F(ClaudeTranscriptReaderTest, ToolResultsJoinTheirCalls) {
    const QList<WireChatMessage> messages = chatMessages(fixturePath("tool_results.jsonl"));
    ASSERT_EQ(messages.size(), 3);

    EXPECT_EQ(messages[0].id, QStringLiteral("u1"));
    EXPECT_EQ(messages[0].role, QStringLiteral("user"));
    EXPECT_EQ(messages[0].blocks, QList<WireChatBlock>{text("Fix the build")});
    EXPECT_EQ(messages[0].ts, 1772359200.0);

    EXPECT_EQ(messages[1].id, QStringLiteral("a1"));
    EXPECT_EQ(messages[1].role, QStringLiteral("assistant"));
    EXPECT_EQ(messages[1].ts, 1772359201.25);
    const QList<WireChatBlock> expected{
        text("Looking."),
        tool("Read", QStringLiteral("main.c"), QStringLiteral("int main(){}"), false),
        // The later result for the same call wins; an empty "path" is passed over.
        tool("Bash", QStringLiteral("make"), QStringLiteral("make: *** failed"), true),
        // "path" comes before "pattern"; a trailing "/" is ignored.
        tool("Tool", QStringLiteral("lib"), QStringLiteral("a.c:1\nb.c:2"), false),
        tool("Other", QStringLiteral("only string"), QStringLiteral("{}"), false),
        tool("Num", std::nullopt),
    };
    EXPECT_EQ(messages[1].blocks, expected);

    // A text block of one space is kept; a plain-string answer is not shown.
    EXPECT_EQ(messages[2].id, QStringLiteral("a3"));
    EXPECT_EQ(messages[2].blocks, QList<WireChatBlock>{text(" ")});
}

TEST_F(ClaudeTranscriptReaderTest, HousekeepingUserTextsAreHiddenAndCommandsShownBare) {
    const QList<WireChatMessage> messages = chatMessages(fixturePath("skipped_user_texts.jsonl"));
    QStringList seen;
    for (const WireChatMessage& m : messages)
        seen.append(m.id + "|" + m.role + "|" + *m.blocks.value(0).text);
    EXPECT_EQ(seen, (QStringList{"s1|user|/compact", "s8|user|first\n\nsecond",
                                 "s9|assistant|a user line read as the assistant"}));
}

TEST_F(ClaudeTranscriptReaderTest, LinesWithoutUuidGetIdsThatStayTheSame) {
    const QString path = writeFile(home.file("t.jsonl"), test::fixtureBytes("stable_ids.jsonl"));
    const QList<WireChatMessage> first = chatMessages(path);
    ASSERT_EQ(first.size(), 2);
    EXPECT_EQ(first[0].id, QStringLiteral("line-0"));
    EXPECT_NE(first[0].id, first[1].id);

    // Growing the file keeps the ids of the lines already there.
    test::appendFile(path, R"({"type":"user","uuid":"n","message":{"content":"more"}})"
                           "\n");
    const QList<WireChatMessage> second = chatMessages(path);
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second[0].id, first[0].id);
    EXPECT_EQ(second[1].id, first[1].id);

    // A timestamp that does not parse reads as the time of reading.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000;
    EXPECT_NEAR(first[1].ts, now, 60);
}

TEST_F(ClaudeTranscriptReaderTest, OnlyLinesStartingInTheLastFourMegabytesAreRead) {
    QByteArray bytes;
    int index = 0;
    while (bytes.size() < 10 * 1024 * 1024) {
        bytes += R"({"type":"user","uuid":"m)" + QByteArray::number(index++) +
                 R"(","message":{"content":")" + QByteArray(1000, 'x') + "\"}}\n";
    }
    const QString path = writeFile(home.file("big.jsonl"), bytes);
    const QList<WireChatMessage> messages = chatMessages(path);
    const qint64 windowStart = bytes.size() - kChatTailBytes;
    const qsizetype firstWhole = bytes.indexOf('\n', windowStart) + 1;
    const QByteArray firstId =
        QJsonDocument::fromJson(bytes.mid(firstWhole, bytes.indexOf('\n', firstWhole) - firstWhole))
            .object()
            .value("uuid")
            .toString()
            .toUtf8();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_EQ(messages.first().id.toUtf8(), firstId);
    EXPECT_EQ(messages.last().id, QStringLiteral("m%1").arg(index - 1));

    // Damaged bytes spoil only their own line.
    const QString damaged =
        writeFile(home.file("damaged.jsonl"),
                  R"({"type":"user","uuid":"d1","message":{"content":"ok"}})"
                  "\n"
                  "{\"type\":\"user\",\"uuid\":\"d2\",\"message\":{\"content\":\"bad \xff\"}}"
                  "\n");
    const QList<WireChatMessage> read = chatMessages(damaged);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[1].blocks[0].text, QStringLiteral("bad \ufffd"));

    EXPECT_TRUE(chatMessages(home.file("missing.jsonl")).isEmpty());
    EXPECT_TRUE(chatMessages(home.path()).isEmpty());
}

TEST_F(ClaudeTranscriptReaderTest, ContentTextOfToolResults) {
    const struct {
        const char* json; // wrapped as {"c": ...}; null means the member is absent
        QString text;
    } cases[] = {
        {R"("plain")", QStringLiteral("plain")},
        {R"([{"type":"text","text":"a"},{"type":"image"},{"text":"b"}])", QStringLiteral("a\nb")},
        {R"([])", QString()},
        {R"([1,"x"])", QStringLiteral("[1,\"x\"]")},
        {R"({"k":"v"})", QStringLiteral("{\"k\":\"v\"}")},
        {R"(3)", QString()},
        {R"(true)", QString()},
        {R"(null)", QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const QJsonValue value =
            QJsonDocument::fromJson(QByteArray("{\"c\":") + c.json + "}").object().value("c");
        EXPECT_EQ(contentText(value), c.text);
    }
    EXPECT_EQ(contentText(std::nullopt), QStringLiteral("{}"));
}

TEST_F(ClaudeTranscriptReaderTest, CommandNamesAndSkippedTexts) {
    EXPECT_EQ(
        commandName("<command-message>x</command-message><command-name> /compact </command-name>"),
        QStringLiteral("/compact"));
    EXPECT_EQ(commandName("<command-name></command-name>"), std::nullopt);
    EXPECT_EQ(commandName("say <command-name>/x</command-name>"), std::nullopt);
    EXPECT_EQ(commandName("<command-name>/x"), std::nullopt);
    EXPECT_TRUE(isSkippedUserText("  [SYSTEM NOTIFICATION: x"));
    EXPECT_TRUE(isSkippedUserText("<system-reminder>x"));
    EXPECT_FALSE(isSkippedUserText("<system-reminder"));
    EXPECT_FALSE(isSkippedUserText("caveat: lower case is shown"));
}

TEST_F(ClaudeTranscriptReaderTest, FirstUserTextSkipsWrappersAndEmptyFirstBlocks) {
    const QString path = writeFile(
        home.file("title.jsonl"),
        R"({"type":"assistant","message":{"content":[{"type":"text","text":"hello"}]}})"
        "\n"
        R"({"type":"user","message":{"content":"<command-message>init</command-message><command-name>/init</command-name>"}})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"text","text":"  "},{"type":"text","text":"later block"}]}})"
        "\n"
        R"({"type":"user","message":{"content":[{"type":"image"},{"type":"text","text":"  Make it faster \n"}]}})"
        "\n");
    EXPECT_EQ(firstUserText(path), QStringLiteral("Make it faster"));
    EXPECT_EQ(firstUserText(fixturePath("skipped_user_texts.jsonl")), QStringLiteral("first"));
    EXPECT_EQ(firstUserText(home.file("missing.jsonl")), std::nullopt);
}

} // namespace
