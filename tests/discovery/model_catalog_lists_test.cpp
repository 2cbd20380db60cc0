#include "discovery/model_catalog_lists.h"

#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::ModelCatalogLists;

namespace {

class ModelCatalogListsTest : public test::TempHomeTest {
protected:
    void put(const QString& relative, const QByteArray& data) {
        const QString path = home.file(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
    }
};

TEST_F(ModelCatalogListsTest, BuiltInListsWithoutAgentFiles) {
    const QStringList claude{"claude-opus-4-8", "claude-sonnet-4-6", "claude-haiku-4-5"};
    EXPECT_EQ(availableModels(QStringLiteral("claudeCode")), claude);
    EXPECT_EQ(availableModels(QStringLiteral("cmux")), claude);
    EXPECT_EQ(availableModels(QStringLiteral("codex")),
              (QStringList{"gpt-5.5", "gpt-5.4", "o3", "o4-mini"}));
    EXPECT_EQ(availableModels(QStringLiteral("openCode")), openCodeDefaults());
    const QStringList aider = claude + QStringList{"gpt-5.5", "gpt-5.4",        "o3",
                                                   "o4-mini", "gemini-2.5-pro", "gemini-2.5-flash"};
    EXPECT_EQ(availableModels(QStringLiteral("aider")), aider);
    for (const char* other : {"geminiCLI", "pi", "ClaudeCode", ""})
        EXPECT_TRUE(availableModels(QString::fromUtf8(other)).isEmpty()) << other;
    EXPECT_EQ(availableModels(ProcessKind::cmux("w", "s")), claude);
    EXPECT_TRUE(availableModels(ProcessKind::tmux("t")).isEmpty());
}

TEST_F(ModelCatalogListsTest, AgentFilesAddCurrentModels) {
    put(".claude/stats-cache.json",
        R"({"m":["claude-opus-4-1-20250805","claude-sonnet-4-20250514","claude-3-5-sonnet-latest"]})");
    put(".cache/opencode/models.json",
        R"({"anthropic":{"models":{"claude-opus-4-1-20250805":{},"claude-haiku-3-5":{}}},
            "openai":{"models":{"gpt-5":{},"gpt-4o":{},"text-embedding-3-large":{},"o3-mini":{}}},
            "google":{"models":["gemini-2.5-pro"]}})");
    put(".local/share/opencode/auth.json", R"({"openai":{"type":"api"}})");

    EXPECT_EQ(claudeModels(),
              (QStringList{"claude-opus-4-8", "claude-opus-4-1-20250805", "claude-opus-4-1",
                           "claude-sonnet-4-6", "claude-haiku-4-5"}));
    EXPECT_EQ(openCodeModels(), (QStringList{"claude-opus-4-1", "gpt-5", "o3-mini"}));
    // A provider whose "models" is not an object gives nothing: the fallback.
    EXPECT_EQ(providerModels(QStringLiteral("google"), googleDefaults()), googleDefaults());
    EXPECT_EQ(providerModels(QStringLiteral("openai"), {}), (QStringList{"gpt-5", "o3-mini"}));
}

TEST_F(ModelCatalogListsTest, CodexConfigurationTable) {
    const struct {
        const char* name;
        QByteArray toml;
        std::optional<QStringList> keys;
    } cases[] = {
        {"quoted keys in file order, other tables ignored",
         "[tui.model_availability_nux]\n\"gpt-5.5\" = 1\nmodel_x = 2\n  \"gpt-5.5\" = 3\n"
         "[other]\n\"o3\" = 1\n",
         QStringList{"gpt-5.5", "gpt-5.5"}},
        {"bare keys only", "[tui.model_availability_nux]\nmodel = 1\n", std::nullopt},
        {"header with a comment", "[tui.model_availability_nux] # x\n\"o3\" = 1\n", std::nullopt},
        {"CR LF and a key without a closing quote",
         "[tui.model_availability_nux]\r\n\"o3\" = 1\r\n\"broken = 2\r\n\"\" = 3\r\n",
         QStringList{"o3"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(".codex/config.toml", c.toml);
        EXPECT_EQ(codexModels(), c.keys);
        EXPECT_EQ(availableModels(QStringLiteral("codex")), c.keys.value_or(codexDefaults()));
    }
}

TEST_F(ModelCatalogListsTest, Rules) {
    const struct {
        const char* id;
        bool current;
        bool chat;
    } cases[] = {
        {"claude-opus-4-1-20250805", true, true},
        {"claude-sonnet-4-5", true, true},
        {"claude-sonnet-4-20250514", false, false},
        {"claude-3-5-sonnet-latest", false, false},
        {"claude-haiku-3-5", false, false},
        {"claude-opus-99999999999999999999-1", false, false},
        {"GPT-5-mini", false, true},
        {"gpt-realtime", false, false},
        {"o4-mini-tts", false, false},
        {"gemini-3-pro", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(isCurrentClaudeModel(QString::fromUtf8(c.id)), c.current);
        EXPECT_EQ(isChatModel(QString::fromUtf8(c.id)), c.chat);
    }
    EXPECT_EQ(normalizedID("claude-opus-4-1-20250805-latest"), "claude-opus-4-1");
    EXPECT_EQ(sortedModels({"o3", "gemini-x", "gpt-5.4", "claude-opus-4-1", "o4-mini", "gpt-5.5",
                            "claude-opus-4-8", "zeta"}),
              (QStringList{"claude-opus-4-8", "claude-opus-4-1", "gpt-5.5", "gpt-5.4", "o4-mini",
                           "o3", "gemini-x", "zeta"}));
}

} // namespace

// A session list reads each kind's list once, however many sessions it names;
// the next list reads the files again.
TEST_F(ModelCatalogListsTest, AListReadsEachKindsModelsOnce) {
    const HomeModelCatalog home;
    put(".claude/stats-cache.json", R"({"m":["claude-opus-4-1-20250805"]})");
    {
        const ListOnceModelCatalog list(home);
        const QStringList first = list.availableModels(ProcessKind::claudeCode("/a"));
        EXPECT_TRUE(first.contains("claude-opus-4-1")) << first.join(' ').toStdString();
        put(".claude/stats-cache.json", R"({"m":[]})");
        EXPECT_EQ(list.availableModels(ProcessKind::claudeCode("/b")), first);
        EXPECT_EQ(list.availableModels(QStringLiteral("claudeCode")), claudeModels());
        EXPECT_TRUE(list.availableModels(ProcessKind::tmux("t")).isEmpty());
    }
    const ListOnceModelCatalog next(home);
    EXPECT_FALSE(next.availableModels(ProcessKind::claudeCode("/a")).contains("claude-opus-4-1"));
}
