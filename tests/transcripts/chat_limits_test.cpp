#include "transcripts/chat_limits.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

const QString kMarker = QStringLiteral("\n\u2026 (truncated)");

WireChatMessage textMessage(const QString& id, const QString& text) {
    WireChatBlock block;
    block.type = QStringLiteral("text");
    block.text = text;
    return WireChatMessage{id, QStringLiteral("user"), {block}, 0};
}

TEST(ChatLimits, GraphemesCountWhatPeopleSee) {
    const struct {
        QString text;
        qsizetype count;
    } cases[] = {
        {QString(), 0},
        {QStringLiteral("abc"), 3},
        {QStringLiteral("a\r\nb"), 3},
        {QStringLiteral("e\u0301"), 1},                                  // e + combining accent
        {QStringLiteral("\U0001F469\u200D\U0001F4BB"), 1},               // ZWJ sequence
        {QStringLiteral("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7"), 2}, // two flags
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(graphemeCount(c.text), c.count);
    }
    // A cut never splits a cluster.
    EXPECT_EQ(firstGraphemes(QStringLiteral("e\u0301e\u0301x"), 2),
              QStringLiteral("e\u0301e\u0301"));
    EXPECT_EQ(firstGraphemes(QStringLiteral("e\u0301e\u0301"), 2), std::nullopt);
}

TEST(ChatLimits, FieldsAreCutAtTheirLimitsWithTheMarker) {
    WireChatBlock tool;
    tool.type = QStringLiteral("tool");
    tool.toolName = QString(400, QLatin1Char('n'));
    tool.toolTarget = QString(301, QLatin1Char('t'));
    tool.result = QString(16'001, QLatin1Char('r'));
    tool.isError = true;
    WireChatBlock exact;
    exact.type = QStringLiteral("tool");
    exact.toolTarget = QString(300, QLatin1Char('t'));
    exact.result = QString(16'000, QLatin1Char('r'));
    WireChatMessage message{QStringLiteral("m"),
                            QStringLiteral("assistant"),
                            {textMessage("x", QString(200'001, QLatin1Char('a'))).blocks[0],
                             textMessage("y", QString(200'000, QLatin1Char('b'))).blocks[0], tool,
                             exact},
                            7};

    const WireChatMessage cut = truncateChatMessage(message, kChatTextLimit, kChatResultLimit);
    EXPECT_EQ(cut.blocks[0].text->size(), 200'014);
    EXPECT_TRUE(cut.blocks[0].text->endsWith(kMarker));
    EXPECT_EQ(cut.blocks[1].text, message.blocks[1].text);
    EXPECT_EQ(cut.blocks[2].toolName, message.blocks[2].toolName); // names are never cut
    EXPECT_EQ(*cut.blocks[2].toolTarget, QString(300, QLatin1Char('t')) + kMarker);
    EXPECT_EQ(*cut.blocks[2].result, QString(16'000, QLatin1Char('r')) + kMarker);
    EXPECT_EQ(cut.blocks[2].isError, true);
    EXPECT_EQ(cut.blocks[3], message.blocks[3]);
    EXPECT_EQ(cut.blocks[3].text, std::nullopt);
    EXPECT_EQ(cut.id, message.id);
    EXPECT_EQ(cut.ts, 7);
    EXPECT_EQ(kMarker.toUtf8().size(), 16);
}

TEST(ChatLimits, NewestThreeHundredWithinTheBudgetOldestFirst) {
    QList<WireChatMessage> many;
    for (int i = 0; i < 301; ++i)
        many.append(textMessage(QString::number(i), QStringLiteral("hi")));
    const QList<WireChatMessage> limited = limitChatMessages(many);
    ASSERT_EQ(limited.size(), 300);
    EXPECT_EQ(limited.first().id, QStringLiteral("1"));
    EXPECT_EQ(limited.last().id, QStringLiteral("300"));
    EXPECT_TRUE(limitChatMessages({}).isEmpty());

    // Each big message is 200,000 + 14 + 32 after truncation; the 40th from the
    // end takes the total over 8,000,000, so it and every older one go.
    QList<WireChatMessage> big;
    big.append(textMessage(QStringLiteral("small-old"), QStringLiteral("x")));
    for (int i = 0; i < 45; ++i)
        big.append(textMessage(QString::number(i), QString(250'000, QLatin1Char('z'))));
    const QList<WireChatMessage> budgeted = limitChatMessages(big);
    ASSERT_EQ(budgeted.size(), 39);
    EXPECT_EQ(budgeted.first().id, QStringLiteral("6"));
    EXPECT_EQ(budgeted.last().id, QStringLiteral("44"));

    // The newest message is kept whatever its size.
    WireChatMessage huge = textMessage(QStringLiteral("huge"), QStringLiteral("x"));
    for (int i = 0; i < 50; ++i)
        huge.blocks.append(textMessage({}, QString(199'000, QLatin1Char('q'))).blocks[0]);
    const QList<WireChatMessage> alone =
        limitChatMessages({textMessage(QStringLiteral("old"), QStringLiteral("x")), huge});
    ASSERT_EQ(alone.size(), 1);
    EXPECT_EQ(alone[0].id, QStringLiteral("huge"));
}

TEST(ChatLimits, PreviewIsTheFirstWordsOfTheFirstLine) {
    const struct {
        QString text;
        QString preview;
    } cases[] = {
        {QStringLiteral("   fix   the\tbuild  \nsecond line"), QStringLiteral("fix the\tbuild")},
        {QStringLiteral("\n\none two three"), QStringLiteral("one two three")},
        {QStringLiteral("1 2 3 4 5 6 7 8 9"), QStringLiteral("1 2 3 4 5 6 7 8")},
        {QString(53, QLatin1Char('a')), QString(52, QLatin1Char('a')) + QStringLiteral("\u2026")},
        {QString(52, QLatin1Char('a')), QString(52, QLatin1Char('a'))},
        {QString(), QString()},
        {QStringLiteral("\u00a0 nbsp trimmed \u2003"), QStringLiteral("nbsp trimmed")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(previewText(c.text), c.preview);
    }
}

} // namespace
