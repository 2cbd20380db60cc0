#include "discovery/agent_kind.h"
#include "discovery/agent_kind_names.h"
#include "discovery/agent_session.h"
#include "discovery/display_title.h"
#include "discovery/model_catalog.h"

#include <gtest/gtest.h>

using namespace vantle;

namespace {

std::unique_ptr<AgentSession> sessionOf(ProcessKind kind, QString name = "x",
                                        std::optional<QString> hint = std::nullopt) {
    ProcessInfo info;
    info.name = std::move(name);
    info.cwd = "/";
    info.kind = std::move(kind);
    info.stableKey = "k";
    info.agentHint = std::move(hint);
    return std::make_unique<AgentSession>(info, false);
}

} // namespace

TEST(DisplayTitleTest, TellsGenericTitles) {
    const std::pair<QString, bool> cases[] = {
        {"", true},
        {"   ", true},
        {"Claude Code", true},
        {" GEMINI CLI ", true},
        {"/Users/a/api", true},
        {"~/api", true},
        {QStringLiteral("\u2026/api"), true},
        {QStringLiteral("codex \u00b7 api"), true},
        {QStringLiteral("Claude \u00b7 my app"), true},
        {QStringLiteral("My app \u00b7 codex"), false},
        {QStringLiteral("Shell \u00b7 zsh"), false},
        {"api", true},
        {"zsh", true},
        {"api server", false},
        {"api\tserver", true},
        {QStringLiteral("main \u203a claude"), false},
        {"\tapi server\t", false},
        {"api\nserver", true}, // line breaks are not word breaks
    };
    for (const auto& [title, generic] : cases)
        EXPECT_EQ(ProcessScanner::isGenericTitle(title), generic) << title.toStdString();
}

TEST(DisplayTitleTest, PrefersAResolvedTitleOnlyWhereTheNameSaysLittle) {
    struct Case {
        const char* what;
        ProcessKind kind;
        QString name;
        std::optional<QString> resolved;
        bool titleResolved;
        QString shown;
    };
    const ProcessKind claude = ProcessKind::claudeCode("/");
    const ProcessKind cmux = ProcessKind::cmux("w", "s");
    const QString agentName = QStringLiteral("Claude \u00b7 api");
    const Case cases[] = {
        {"resolved without a title keeps the name", claude, agentName, std::nullopt, true,
         agentName},
        {"resolved, even empty, wins", claude, "api server", "", true, ""},
        {"a cmux name wins", cmux, "api", "Fix login", false, "api"},
        {"a cmux session called Agent is generic", cmux, "Agent", "Fix login", false, "Fix login"},
        {"an agent-word name gives way", claude, agentName, "Fix login", false, "Fix login"},
        {"without a resolved title the name stays", claude, agentName, std::nullopt, false,
         agentName},
        {"a specific name stays", ProcessKind::tmux("main"), QStringLiteral("main \u203a claude"),
         "Fix login", false, QStringLiteral("main \u203a claude")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto session = sessionOf(c.kind, c.name);
        session->setResolvedTitle(c.resolved);
        session->setTitleResolved(c.titleResolved);
        EXPECT_EQ(session->displayTitle(), c.shown);
    }
}

TEST(AgentKindNameTest, NamesTheAgentOfASession) {
    struct Case {
        ProcessKind kind;
        std::optional<QString> detected;
        QString kindName;
        QString displayName;
    };
    const Case cases[] = {
        {ProcessKind::geminiCLI("m"), std::nullopt, "geminiCLI", "Gemini"},
        {ProcessKind::aider("m", "/"), std::nullopt, "aider", "Aider"},
        {ProcessKind::openCode("/"), std::nullopt, "openCode", "OpenCode"},
        {ProcessKind::openClaw("/"), std::nullopt, "openClaw", "OpenClaw"},
        {ProcessKind::tmux("main"), std::nullopt, "claudeCode", "Claude Code"},
        {ProcessKind::shell("zsh"), std::nullopt, "claudeCode", "Claude Code"},
        {ProcessKind::unknown(), std::nullopt, "claudeCode", "Claude Code"},
        {ProcessKind::codex("/"), "openRouter", "openRouter", "Your agent"},
        {ProcessKind::codex("/"), "", "", "Your agent"},
        {ProcessKind::tmux("main"), "hermes", "hermes", "Hermes"},
    };
    for (const Case& c : cases) {
        auto session = sessionOf(c.kind, "x", c.detected);
        EXPECT_EQ(agentKindName(*session), c.kindName) << c.kind.rawValue().toStdString();
        EXPECT_EQ(agentDisplayName(*session), c.displayName) << c.kind.rawValue().toStdString();
    }

    // A cmux surface is named by what runs in it, else taken for Claude Code.
    auto surface = sessionOf(ProcessKind::cmux("w", "S-1"));
    QStringList asked;
    const CmuxSurfaceAgentLookup lookup = [&](const QString& id) -> std::optional<QString> {
        asked << id;
        return id == "S-1" ? std::optional<QString>("codex") : std::nullopt;
    };
    EXPECT_EQ(agentKindName(*surface, lookup), "codex");
    EXPECT_EQ(asked, QStringList{"S-1"});
    auto empty = sessionOf(ProcessKind::cmux("w", "S-2"));
    EXPECT_EQ(agentKindName(*empty, lookup), "claudeCode");
    EXPECT_EQ(agentKindName(*empty), "claudeCode");
}

TEST(AgentKindNameTest, KindNamesRoundTripExactly) {
    const std::pair<AgentKind, const char*> names[] = {
        {AgentKind::claudeCode, "claudeCode"},
        {AgentKind::openCode, "openCode"},
        {AgentKind::codex, "codex"},
        {AgentKind::aider, "aider"},
        {AgentKind::geminiCLI, "geminiCLI"},
        {AgentKind::pi, "pi"},
        {AgentKind::hermes, "hermes"},
        {AgentKind::openClaw, "openClaw"},
        {AgentKind::cmux, "cmux"},
        {AgentKind::unknown, "unknown"},
    };
    for (const auto& [kind, name] : names) {
        EXPECT_EQ(rawValue(kind), name);
        EXPECT_EQ(agentKindFromRaw(name), kind) << name;
    }
    // Other letter cases, other words and the process kinds of no agent are unknown.
    for (const char* other : {"Codex", "gemini", "openRouter", "tmux", "shell", ""})
        EXPECT_EQ(agentKindFromRaw(other), AgentKind::unknown) << other;

    // A process kind names the agent whose kind name it carries.
    const ProcessKind kinds[] = {
        ProcessKind::claudeCode("/"), ProcessKind::openCode("/"),  ProcessKind::codex("/"),
        ProcessKind::aider("m", "/"), ProcessKind::geminiCLI("m"), ProcessKind::pi("/"),
        ProcessKind::hermes("/"),     ProcessKind::openClaw("/"),  ProcessKind::cmux("w", "s"),
        ProcessKind::tmux("t"),       ProcessKind::shell("zsh"),   ProcessKind::terminal("a", "t"),
        ProcessKind::unknown()};
    for (const ProcessKind& kind : kinds)
        EXPECT_EQ(agentKindOf(kind), agentKindFromRaw(kind.rawValue()))
            << kind.rawValue().toStdString();
}

TEST(ModelCatalogTest, ReadsTheModelFromACommandLine) {
    const std::optional<QString> fallback = QString("default-model");
    const std::pair<QString, std::optional<QString>> cases[] = {
        {"aider --model gpt-4o", "gpt-4o"},
        {"aider --model=gpt-5 --foo", "gpt-5"},
        {"aider -m", "default-model"},
        {"aider --model= x", ""},
        {"gemini -m gemini-3-pro", "gemini-3-pro"},
        {"gemini -m=flash", "flash"},
        {"aider --models x", "default-model"},
        {"aider\t--model\t\to3", "o3"},
        {"", "default-model"},
        {"aider -m a --model b", "a"},
    };
    for (const auto& [line, model] : cases)
        EXPECT_EQ(ModelCatalog::modelFromCommandLine(line, fallback), model) << line.toStdString();
    EXPECT_EQ(ModelCatalog::modelFromCommandLine("aider", std::nullopt), std::nullopt);
}
