// Every column of the agent table against the part that reads it: the phone's
// session fields, the tile's logo, the model picker, the screen reading, the
// slash-command picker, the shell integration's command files, the answers to
// prompts and where a chat is found. The scans' columns are held in
// tests/discovery/agent_kinds_test.cpp; the mode switch and the model command
// by the phone's commands in tests/app/session_commands_test.cpp.
#include "app/agent_view.h"
#include "discovery/agent_kind.h"
#include "discovery/agent_session.h"
#include "discovery/model_catalog_lists.h"
#include "phone/prompt_answers.h"
#include "phone/wire_session.h"
#include "services/shell_integration.h"
#include "services/slash_command_files.h"
#include "services/user_files.h"
#include "state/classifier/agent_screen_state.h"
#include "state/transcript_probes/transcript_probes.h"
#include "support/temp_home.h"
#include "transcripts/slash_command_catalogue.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace vantle;

namespace {

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QString latin1(const char* text) {
    return QString::fromLatin1(text);
}

// Each case in a home of its own: the command files and model lists are read
// from it.
class AgentKindColumns : public test::TempHomeTest {};

QStringList commandsOf(const QList<WireSlashCommand>& list) {
    QStringList commands;
    for (const WireSlashCommand& command : list)
        commands.append(command.command);
    return commands;
}

} // namespace

TEST_F(AgentKindColumns, ThePhoneIsToldTheModelAndWorkspaceTheRowCarries) {
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        ProcessInfo info;
        info.pid = 100;
        info.cwd = QStringLiteral("/work/project");
        info.kind = ProcessKind::agent(row.kind, QStringLiteral("m-1"), QStringLiteral("/ws"));
        info.stableKey = QStringLiteral("agent:x:ttys1:/work/project");
        const AgentSession session(info, false);
        const WireSession wire = wireSession(session);
        EXPECT_EQ(wire.kind, latin1(row.name));
        EXPECT_EQ(wire.kindParams.model,
                  row.defaultModel ? std::optional(QStringLiteral("m-1")) : std::nullopt);
        EXPECT_EQ(wire.kindParams.workspace,
                  row.carriesWorkspace ? std::optional(QStringLiteral("/ws")) : std::nullopt);
        EXPECT_EQ(wire.kindParams.sessionName, std::nullopt);
        EXPECT_EQ(wire.kindParams.binary, std::nullopt);
    }
}

TEST_F(AgentKindColumns, TheWindowsDrawTheRowsLogo) {
    const std::pair<AgentLogo, AgentMark> marks[] = {{AgentLogo::none, AgentMark::none},
                                                     {AgentLogo::claudeCode, AgentMark::claudeCode},
                                                     {AgentLogo::codex, AgentMark::codex},
                                                     {AgentLogo::openCode, AgentMark::openCode}};
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        for (const auto& [logo, mark] : marks)
            if (logo == row.logo) {
                EXPECT_EQ(agentMarkOf(latin1(row.name)), mark);
            }
    }
    for (const char* other : {"cmux", "tmux", "shell", "ClaudeCode", ""})
        EXPECT_EQ(agentMarkOf(latin1(other)), AgentMark::none) << other;
}

TEST_F(AgentKindColumns, TheModelPickerListsTheRowsModels) {
    const QStringList claude = ModelCatalogLists::claudeModels();
    const std::pair<ModelList, QStringList> lists[] = {
        {ModelList::none, {}},
        {ModelList::claude, claude},
        {ModelList::openCode, ModelCatalogLists::openCodeModels()},
        {ModelList::codex,
         ModelCatalogLists::codexModels().value_or(ModelCatalogLists::codexDefaults())},
        {ModelList::aider,
         claude + ModelCatalogLists::providerModels("openai", ModelCatalogLists::openAIDefaults()) +
             ModelCatalogLists::providerModels("google", ModelCatalogLists::googleDefaults())},
    };
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        for (const auto& [list, models] : lists)
            if (list == row.models) {
                EXPECT_EQ(ModelCatalogLists::availableModels(latin1(row.name)), models);
            }
    }
    // A cmux surface's session is taken for the agent the table names for it.
    EXPECT_EQ(ModelCatalogLists::availableModels(QStringLiteral("cmux")),
              ModelCatalogLists::availableModels(rawValue(kCmuxSurfaceAgent)));
}

// A screen that only one reading takes for a prompt tells which reading the
// row's kind name chooses.
TEST_F(AgentKindColumns, TheScreenIsReadInTheRowsDialect) {
    const std::pair<ScreenDialect, QStringList> telltales[] = {
        {ScreenDialect::aider, {"Add src/app.py to the chat? (Y)es/(N)o [Yes]:"}},
        {ScreenDialect::codex, {"Do you want to run this command?", "  rm -rf dist"}},
        {ScreenDialect::gemini, {"Allow tool WriteFile?", "Yes / No"}},
    };
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        for (const auto& [dialect, lines] : telltales) {
            const AgentScreenState state = AgentScreenState::parse(lines, latin1(row.name));
            EXPECT_EQ(state.kind == AgentScreenState::Kind::needsInput, dialect == row.screen)
                << int(dialect);
        }
    }
}

TEST_F(AgentKindColumns, TheSlashCommandPickerReadsTheRowsSources) {
    const QString project = home.file("proj");
    QDir().mkpath(project);
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        const AgentSlashCommands& sources = row.slashCommands;
        QStringList expected;
        const auto command = [&](const QString& folder, const QString& name) {
            writeFile(folder + "/" + name + ".md", "# " + name.toUtf8() + "\n");
            expected.append("/" + name);
        };
        const auto skill = [&](const QString& folder, const QString& name) {
            writeFile(folder + "/" + name + "/SKILL.md", "# skill\n");
            expected.append("/" + name);
        };
        const QString tag = QString::fromLatin1(row.name).toLower();
        if (sources.projectCommands)
            command(QDir(project).filePath(latin1(sources.projectCommands)), tag + "-pc");
        if (sources.homeCommands)
            command(home.file(latin1(sources.homeCommands)), tag + "-hc");
        if (sources.projectSkills)
            skill(QDir(project).filePath(latin1(sources.projectSkills)), tag + "-ps");
        if (sources.homeSkills)
            skill(home.file(latin1(sources.homeSkills)), tag + "-hs");
        if (sources.homePlugins) {
            const QString plugin = home.file(latin1(sources.homePlugins)) + "/market/plugins/p";
            command(plugin + "/commands", tag + "-plc");
            skill(plugin + "/skills", tag + "-pls");
        }
        const QStringList custom =
            commandsOf(SlashCommandCatalogue::slashCommands(project, latin1(row.name), true));
        expected.sort();
        EXPECT_EQ(custom, expected) << "the custom sources";

        // The built-in table: chosen by the row's own name for it.
        QStringList builtIn;
        for (const AgentSlashCommand& c : sources.builtIn)
            builtIn.append(latin1(c.command));
        const QString chooser = sources.kindName ? latin1(sources.kindName) : latin1(row.name);
        const QStringList chosen = commandsOf(SlashCommandCatalogue::builtInCommands(chooser));
        EXPECT_EQ(chosen, (sources.kindName ? builtIn : QStringList{"/clear", "/help"}));
        if (sources.kindName && chooser != latin1(row.name)) {
            EXPECT_EQ(commandsOf(SlashCommandCatalogue::builtInCommands(latin1(row.name))),
                      (QStringList{"/clear", "/help"}))
                << "the kind name itself chooses the default table";
        }
    }
    // A cmux surface's session gets what its agent's session gets.
    EXPECT_EQ(SlashCommandCatalogue::slashCommands(project, QStringLiteral("cmux"), false),
              SlashCommandCatalogue::slashCommands(project, rawValue(kCmuxSurfaceAgent), false));
}

// The files land where the row says, only where the agent's folder exists, and
// their texts are those earlier versions wrote: a changed text would leave the
// files already installed as the user's own.
TEST_F(AgentKindColumns, TheShellIntegrationWritesTheRowsResumeFile) {
    const QHash<QString, QString> hashes{
        {".claude/commands/ptw.md",
         "187ff8b1b43a86dcd3d7703ea1c385fde8d496dd22d3222262f3afb210a3e29a"},
        {".codex/prompts/ptw.md",
         "2587de322831fdfa43a425e3dd8e962d26c22f89e7a91288fc97249e9554bab0"},
        {".config/opencode/commands/ptw.md",
         "18a35204d7acf92e78eac1298f99f7db49fb6bd673daf3d546f57ea63bc21bdc"},
        {".gemini/commands/ptw.toml",
         "c7a2b8973880b506ff349f32a603c65acab68df884f3c4dd38c936a4df1a6365"},
    };
    EXPECT_TRUE(ShellIntegration::installSlashCommands(home.path()).ok());
    for (const AgentKindRow& row : kAgentKinds) {
        if (row.resumeFile.path) {
            EXPECT_FALSE(QFileInfo::exists(home.file(latin1(row.resumeFile.path)))) << row.name;
        }
        if (row.resumeFile.folder)
            QDir().mkpath(home.file(latin1(row.resumeFile.folder)));
    }
    EXPECT_TRUE(ShellIntegration::installSlashCommands(home.path()).ok());
    qsizetype files = 0;
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        const AgentResumeFile& resume = row.resumeFile;
        if (!resume.path)
            continue;
        ++files;
        QFile file(home.file(latin1(resume.path)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_TRUE(text.contains(QByteArray("Connect this ") + resume.agentName + " session"));
        EXPECT_TRUE(
            text.contains(QByteArray("ptw ") + (resume.resume ? resume.resume + 4 : row.command)));
        EXPECT_EQ(sha256Hex(text), hashes.value(latin1(resume.path)));
    }
    EXPECT_EQ(files, hashes.size());
}

// The phone's answer to a prompt is an option number for the rows that take
// one, else its label; a cmux surface whose agent is unnamed answers as the
// agent it is taken for.
TEST_F(AgentKindColumns, APromptIsAnsweredByNumberWhereTheRowSays) {
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(PromptAnswers::isOptionIndexKind(latin1(row.name)),
                  row.optionAnswer != OptionAnswer::byLabel);
    }
    EXPECT_EQ(PromptAnswers::isOptionIndexKind(rawValue(AgentKind::cmux)),
              agentKindRow(kCmuxSurfaceAgent)->optionAnswer != OptionAnswer::byLabel);
    EXPECT_FALSE(PromptAnswers::isOptionIndexKind(QStringLiteral("shell")));
}

// A chat kept in a database is never taken from a path its hooks pinned: the
// pinned file exists, and only the other rows are given it.
TEST_F(AgentKindColumns, APinnedTranscriptPathIsTakenUnlessTheChatIsInADatabase) {
    const QString pinned = home.file("pinned.jsonl");
    writeFile(pinned, "{}\n");
    const NullTranscriptFiles files;
    for (const AgentKindRow& row : kAgentKinds) {
        SCOPED_TRACE(row.name);
        TranscriptLookup lookup;
        lookup.kindName = latin1(row.name);
        lookup.pinnedPath = pinned;
        EXPECT_EQ(TranscriptProbes::locate(files, lookup),
                  row.chatInDatabase ? std::nullopt : std::optional(pinned));
    }
}
