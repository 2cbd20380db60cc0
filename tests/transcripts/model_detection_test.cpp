#include "transcripts/chat_dispatch.h"

#include "transcript_fixture.h"

#include <gtest/gtest.h>

using namespace vantle;
using test::writeFile;

namespace {

class ModelDetectionTest : public test::TempHomeTest {};

class FixedOpenCode final : public OtherTranscripts {
public:
    std::optional<QString> codexRollout(const QString&, std::optional<double>) const override {
        return std::nullopt;
    }
    QList<WireChatMessage> codexChatMessages(const QString&) const override { return {}; }
    std::optional<QString> openCodeDatabase(const QString&) const override { return std::nullopt; }
    std::optional<QString> openCodeSessionID(const QString& cwd, const QString&) const override {
        if (cwd == QLatin1String("/known"))
            return QStringLiteral("ses");
        return std::nullopt;
    }
    QList<WireChatMessage> openCodeTranscript(const QString& id, const QString&) const override {
        WireChatBlock block{QStringLiteral("text"), id, {}, {}, {}, {}};
        return {WireChatMessage{QStringLiteral("opencode-0"), QStringLiteral("user"), {block}, 0}};
    }
    std::optional<QString> openCodeModel(const QString&) const override {
        return QStringLiteral("oc-model");
    }
};

TEST_F(ModelDetectionTest, LastModelNearTheEndFirstNearTheStart) {
    QByteArray claude = R"({"message":{"model":"claude-sonnet-4-6"}})"
                        "\n";
    claude += QByteArray(300 * 1024, ' ') + "\n";
    claude += R"({"message":{"model" : "claude-opus-4-8"}})"
              "\n";
    const QString transcript = writeFile(home.file("c.jsonl"), claude);
    EXPECT_EQ(detectModel("claudeCode", transcript, "/x", NullOtherTranscripts{}),
              QStringLiteral("claude-opus-4-8"));

    const QString early =
        writeFile(home.file("early.jsonl"), R"({"model":"claude-sonnet-4-6"})"
                                            "\n" +
                                                QByteArray(200 * 1024, ' ') + "\n");
    EXPECT_EQ(transcriptModel(early, true), std::nullopt);
    EXPECT_EQ(transcriptModel(early, false), QStringLiteral("claude-sonnet-4-6"));

    const QString rollout = writeFile(home.file("rollout.jsonl"), R"({"model":"gpt-5.5"})"
                                                                  "\n"
                                                                  R"({"model":"o3"})"
                                                                  "\n");
    EXPECT_EQ(detectModel("codex", rollout, "/x", NullOtherTranscripts{}),
              QStringLiteral("gpt-5.5"));

    const QString odd =
        writeFile(home.file("odd.jsonl"), R"({"model":""} {"model":3} {"model":{"id":"x"}})");
    EXPECT_EQ(transcriptModel(odd, true), std::nullopt);
    EXPECT_EQ(detectModel("claudeCode", std::nullopt, "/x", NullOtherTranscripts{}), std::nullopt);
    EXPECT_EQ(detectModel("openCode", std::nullopt, "/x", FixedOpenCode{}),
              QStringLiteral("oc-model"));
}

TEST_F(ModelDetectionTest, DispatchByKindNameExactly) {
    const QString transcript = writeFile(
        home.file("t.jsonl"), R"({"type":"user","uuid":"u","message":{"content":"hello"}})"
                              "\n");
    const FixedOpenCode openCode;
    EXPECT_EQ(chatMessages(transcript, "claudeCode", "/x", openCode).size(), 1);
    EXPECT_EQ(chatMessages(transcript, "cmux", "/x", openCode).size(), 1);
    // Any other spelling is read as a Claude Code transcript.
    EXPECT_EQ(chatMessages(transcript, "opencode", "/x", openCode).size(), 1);
    EXPECT_EQ(chatMessages(transcript, "openCode", "/known", openCode)[0].blocks[0].text,
              QStringLiteral("ses"));
    EXPECT_TRUE(chatMessages(transcript, "openCode", "/unknown", openCode).isEmpty());
    EXPECT_TRUE(chatMessages(transcript, "codex", "/x", openCode).isEmpty());
    EXPECT_TRUE(chatMessages(transcript, "aider", "/x", openCode).isEmpty());
    EXPECT_EQ(transcriptID("/a/b/0f2c.session.jsonl"), QStringLiteral("0f2c.session"));
}

} // namespace
