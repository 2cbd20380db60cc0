#include "transcripts/slash_command_catalogue.h"

#include "transcript_fixture.h"

#include <gtest/gtest.h>

using namespace vantle;
using test::writeFile;
namespace Catalogue = SlashCommandCatalogue;

namespace {

class SlashCommandCatalogueTest : public test::TempHomeTest {
protected:
    QString project() const { return home.file("work/proj"); }

    static std::optional<WireSlashCommand> find(const QList<WireSlashCommand>& list,
                                                const QString& command) {
        for (const WireSlashCommand& entry : list) {
            if (entry.command == command)
                return entry;
        }
        return std::nullopt;
    }
    static QStringList commands(const QList<WireSlashCommand>& list) {
        QStringList out;
        for (const WireSlashCommand& entry : list)
            out.append(entry.command);
        return out;
    }
};

TEST_F(SlashCommandCatalogueTest, CustomCommandsReplaceBuiltInsAndProjectWins) {
    writeFile(project() + "/.claude/commands/review.md", "# Review my branch\n");
    writeFile(home.file(".claude/commands/review.md"), "# From home\n");
    writeFile(home.file(".claude/commands/deploy.md"), "---\ndescription: md wins\n---\n");
    writeFile(home.file(".claude/commands/deploy.txt"), "txt loses\n");
    writeFile(home.file(".claude/commands/Zed.md"), "");
    writeFile(home.file(".claude/plugins/marketplaces/m/plugins/p/commands/plug.md"), "Plugged\n");
    writeFile(home.file(".claude/plugins/marketplaces/m/plugins/p/skills/tidy/SKILL.md"), "");

    const auto list = Catalogue::slashCommands(project(), "claudeCode", false);
    EXPECT_EQ(find(list, "/review"), (WireSlashCommand{"/review", "Review my branch", true}));
    EXPECT_EQ(find(list, "/deploy"), (WireSlashCommand{"/deploy", "md wins", true}));
    EXPECT_EQ(find(list, "/plug"), (WireSlashCommand{"/plug", "Plugged", true}));
    EXPECT_EQ(find(list, "/tidy"), (WireSlashCommand{"/tidy", "Skill", true}));
    EXPECT_EQ(find(list, "/bug"), (WireSlashCommand{"/bug", "Report a bug", false}));
    EXPECT_EQ(list.size(), 22 + 4);
    EXPECT_EQ(commands(list).first(), "/Zed"); // upper case sorts first
    QStringList sorted = commands(list);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(commands(list), sorted);
    EXPECT_EQ(commands(list).count("/review"), 1);

    EXPECT_EQ(Catalogue::slashCommands(project(), "cmux", false), list);
}

TEST_F(SlashCommandCatalogueTest, TablesByKindAndNativeAdapters) {
    writeFile(project() + "/.codex/prompts/fix.md", "Fix it\n");
    writeFile(home.file(".config/opencode/command/ship.txt"), "Ship\n");
    const struct {
        const char* kind;
        qsizetype builtIns;
        const char* custom;
    } cases[] = {
        {"codex", 14, "/fix"},  {"openCode", 4, "/ship"},  {"gemini", 4, nullptr},
        {"aider", 11, nullptr}, {"geminiCLI", 2, nullptr}, {"pi", 2, nullptr},
        {"Codex", 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const auto list = Catalogue::slashCommands(project(), c.kind, false);
        EXPECT_EQ(list.size(), c.builtIns + (c.custom ? 1 : 0));
        const auto native = Catalogue::slashCommands(project(), c.kind, true);
        if (c.custom)
            EXPECT_EQ(commands(native), QStringList{c.custom});
        else
            EXPECT_TRUE(native.isEmpty());
    }
}

TEST_F(SlashCommandCatalogueTest, WhatCountsAsACommandOrSkill) {
    const QString folder = home.file("cmds");
    writeFile(folder + "/release.notes.md", "");
    writeFile(folder + "/.wip.md", "Hidden\n");
    writeFile(folder + "/notes.markdown", "");
    writeFile(folder + "/UPPER.MD", "");
    writeFile(folder + "/.md", "");
    QDir().mkpath(folder + "/tools.md");
    const QString fifo = folder + "/pipe.md";
    ASSERT_EQ(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    Catalogue::Building building;
    Catalogue::scanCommandFolder(folder, building);
    EXPECT_EQ(building.commands, QList<WireSlashCommand>({{"/.wip", "Hidden", true},
                                                          {"/pipe", "", true},
                                                          {"/release.notes", "", true},
                                                          {"/tools", "", true}}));

    const QString skills = home.file("skills");
    writeFile(skills + "/lint/SKILL.md", "---\ndescription: Lints\n---\n");
    writeFile(skills + "/notes/README.md", "x");
    writeFile(skills + "/file.md", "x");
    Catalogue::scanSkills(skills, building);
    EXPECT_EQ(building.commands.last(), (WireSlashCommand{"/lint", "Lints", true}));
    EXPECT_EQ(building.commands.size(), 5);
    Catalogue::scanCommandFolder(home.file("missing"), building);
    EXPECT_EQ(building.commands.size(), 5);
}

TEST(SlashCommandDescriptions, FrontMatterThenFirstLine) {
    const struct {
        const char* name;
        QByteArray bytes;
        std::optional<QString> frontMatter;
        std::optional<QString> firstLine;
    } cases[] = {
        {"mixed case key", "---\nname: x\n  DeScRiPtIoN:   Deploy it  \n---\n", "Deploy it",
         std::nullopt},
        {"quotes stay", "---\ndescription: \"Quoted\"\n---\n", "\"Quoted\"", std::nullopt},
        {"empty description", "---\ndescription:\n---\n\n## Notes\n", std::nullopt, "Notes"},
        {"no description", "---\ntitle: t\n---\nbody\n", std::nullopt, "body"},
        {"only front matter", "---\ntitle: t\n---\n", std::nullopt, std::nullopt},
        {"heading", "# Deploy to staging\nmore\n", std::nullopt, "Deploy to staging"},
        {"hashes only", "###\n\n text \n", std::nullopt, "text"},
        {"third fence", "---\n---\n---\nafter\n", std::nullopt, "after"},
        {"not utf-8", "\xff\xfe\n", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Catalogue::frontMatterDescriptionOf(c.bytes), c.frontMatter);
        EXPECT_EQ(Catalogue::firstLineDescriptionOf(c.bytes), c.firstLine);
    }
}

TEST_F(SlashCommandCatalogueTest, CutCharacterAtSixHundredBytes) {
    // "é" is two bytes; byte 600 falls inside it, byte 400 does not.
    QByteArray bytes = "---\nfirst line\n";
    bytes += QByteArray(599 - bytes.size(), 'a') + "\xc3\xa9" + "\ndescription: late\n";
    const QString path = writeFile(home.file("cut.md"), bytes);
    EXPECT_EQ(Catalogue::frontMatterDescription(path), std::nullopt);
    EXPECT_EQ(Catalogue::firstLineDescription(path), std::nullopt); // inside the front matter
    const QString plain = writeFile(home.file("plain.md"), "Title\n" + bytes);
    EXPECT_EQ(Catalogue::firstLineDescription(plain), "Title");
}

} // namespace
