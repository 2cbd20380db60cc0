#include "discovery/agent_kind.h"
#include "services/shell_integration.h"
#include "services/slash_command_files.h"
#include "services_fixture.h"
#include "support/pty_harness.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

namespace vantle::test {
namespace {

namespace SI = ShellIntegration;

class ShellIntegrationTest : public TempHomeTest {};

TEST_F(ShellIntegrationTest, InstallThenUninstallGivesBackEveryFileByteForByte) {
    struct Case {
        const char* path;
        QByteArray text;
    };
    const Case cases[] = {
        {".zshrc", "export EDITOR=vim\nalias ll='ls -l'\n"},
        {".bashrc", "# no final line break\nPS1='$ '"},
        {".bash_profile", ""},
        {".config/fish/config.fish", "set -gx EDITOR vim\n"},
        {".config/nushell/config.nu", "$env.config = {}\n"},
    };
    for (const Case& c : cases)
        writeAll(home.file(c.path), c.text, 0600);

    EXPECT_TRUE(SI::install(home.path()).ok());
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(readAll(home.file(c.path)));
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.text))) << c.path;
        EXPECT_TRUE(text.endsWith(SI::block(home.file(c.path)))) << c.path;
        EXPECT_EQ(fileMode(home.file(c.path)), 0600) << c.path;
    }
    // A second install finds every block current and writes nothing.
    const ino_t before = inodeOf(home.file(".zshrc"));
    EXPECT_TRUE(SI::install(home.path()).ok());
    EXPECT_EQ(inodeOf(home.file(".zshrc")), before);

    EXPECT_TRUE(SI::uninstall(home.path()).ok());
    for (const Case& c : cases)
        EXPECT_EQ(readAll(home.file(c.path)), c.text) << c.path;
}

TEST_F(ShellIntegrationTest, SymlinkedStartupFileStaysALinkAndItsTargetIsEdited) {
    writeAll(home.file("dotfiles/zshrc"), "setopt autocd\n");
    ASSERT_TRUE(QFile::link(home.file("dotfiles/zshrc"), home.file(".zshrc")));
    SI::install(home.path());
    EXPECT_TRUE(QFileInfo(home.file(".zshrc")).isSymLink());
    EXPECT_TRUE(readAll(home.file("dotfiles/zshrc")).contains(SI::startMarker));
    SI::uninstall(home.path());
    EXPECT_TRUE(QFileInfo(home.file(".zshrc")).isSymLink());
    EXPECT_EQ(readAll(home.file("dotfiles/zshrc")), "setopt autocd\n");
}

TEST_F(ShellIntegrationTest, FilesThatAreNotReadableUtf8TextAreLeftAlone) {
    writeAll(home.file(".zshrc"), QByteArray("echo \xff\xfe\n"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(home.file(".bashrc")).constData(), 0600), 0);
    // Only the files that exist are touched; none is created.
    writeAll(home.file(".config/fish/config.fish"), "");

    SI::install(home.path());
    EXPECT_EQ(readAll(home.file(".zshrc")), QByteArray("echo \xff\xfe\n"));
    EXPECT_FALSE(QFileInfo(home.file(".bashrc")).isFile());
    EXPECT_FALSE(QFileInfo::exists(home.file(".bash_profile")));
    EXPECT_EQ(QString::fromUtf8(readAll(home.file(".config/fish/config.fish"))),
              SI::block(SI::Family::fish));
}

TEST_F(ShellIntegrationTest, BlockIsRefreshedOnlyWhenItsTextChanged) {
    const QString current = SI::block(SI::Family::posix);
    const QString old = QStringLiteral("\n# vantle-shell-integration\nexport OLD=1\n"
                                       "# vantle-shell-integration-end");
    // A current block in the middle stays where it is.
    const QByteArray middle = ("a=1" + current + "\nb=2\n").toUtf8();
    writeAll(home.file(".zshrc"), middle);
    writeAll(home.file(".bashrc"), ("a=1" + old + "\nb=2\n").toUtf8());
    SI::install(home.path());
    EXPECT_EQ(readAll(home.file(".zshrc")), middle);
    EXPECT_EQ(QString::fromUtf8(readAll(home.file(".bashrc"))), "a=1\nb=2\n" + current);
}

// What installers and tutorials do after the block is in: append a line. It
// must run in a real bash, stay through a refresh, and be all that is left of
// ours after uninstall; a file in the glued form of earlier versions is
// mended the same way.
TEST_F(ShellIntegrationTest, LinesAppendedAfterTheBlockRunAndStayTheUsers) {
    const QString rc = home.file(".bashrc");
    const QString block = SI::block(rc);
    const QString glued = block.chopped(1);
    struct Case {
        const char* intended;
        QByteArray before; // what the user had before the append
        bool installFirst; // false: the file is in the earlier glued form
    };
    const Case cases[] = {
        {"installed now, file ends with a line feed", "alias ll='ls -l'\n", true},
        {"installed now, file without a final line feed", "alias ll='ls -l'", true},
        {"earlier glued form", "alias ll='ls -l'\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        if (c.installFirst) {
            writeAll(rc, c.before);
            ASSERT_TRUE(SI::install(home.path()).ok());
        } else {
            writeAll(rc, c.before + glued.toUtf8());
        }
        QFile file(rc);
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("export FOO=1\n");
        file.close();
        const QByteArray user = c.before + (c.before.endsWith('\n') ? "" : "\n") + "export FOO=1\n";

        for (int round = 0; round < 2; ++round) {
            // The glued form is mended by the next install.
            if (round == 1 || !c.installFirst) {
                ASSERT_TRUE(SI::install(home.path()).ok());
            }
            QProcess bash;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("HOME", home.path());
            bash.setProcessEnvironment(environment);
            bash.start("/bin/bash", {"-c", "source ~/.bashrc; echo \"FOO=$FOO\""});
            ASSERT_TRUE(bash.waitForFinished(20000));
            EXPECT_EQ(bash.readAllStandardOutput(), "FOO=1\n") << "round " << round;
            const QString text = QString::fromUtf8(readAll(rc));
            EXPECT_TRUE(text.contains(block)) << text.toStdString();
        }
        ASSERT_TRUE(SI::uninstall(home.path()).ok());
        EXPECT_EQ(readAll(rc), user);
    }
}

TEST(StripBlock, RemovesCompleteBlocksAndNeverAUserLine) {
    struct Case {
        const char* name;
        QString text;
        QString stripped;
    };
    const Case cases[] = {
        {"no marker", "a\nb\n", "a\nb\n"},
        {"block at the end", "a\n\n# vantle-shell-integration\nx\n# vantle-shell-integration-end",
         "a\n"},
        {"indented markers",
         "a\n \t# vantle-shell-integration\t\nx\n  # vantle-shell-integration-end\nb", "a\nb"},
        {"marker inside a longer line is a user line", "echo '# vantle-shell-integration'\nb",
         "echo '# vantle-shell-integration'\nb"},
        {"start without end loses only its line", "a\n# vantle-shell-integration\nb\nc", "a\nb\nc"},
        {"unmatched start before a complete block",
         "a\n# vantle-shell-integration\nmine\n# vantle-shell-integration\nx\n"
         "# vantle-shell-integration-end\nb",
         "a\nmine\nb"},
        {"two blocks",
         "# vantle-shell-integration\nx\n# vantle-shell-integration-end\na\n"
         "# vantle-shell-integration\ny\n# vantle-shell-integration-end",
         "a"},
        {"block with its line feed at the end",
         "a\n\n# vantle-shell-integration\nx\n# vantle-shell-integration-end\n", "a\n"},
        {"a line appended after the block",
         "a\n\n# vantle-shell-integration\nx\n# vantle-shell-integration-end\nexport FOO=1\n",
         "a\nexport FOO=1\n"},
        {"appended after the block, the user's last line without a line feed",
         "a\n# vantle-shell-integration\nx\n# vantle-shell-integration-end\nexport FOO=1\n",
         "a\nexport FOO=1\n"},
        {"earlier glued form: the appended text is the user's line",
         "a\n\n# vantle-shell-integration\nx\n# vantle-shell-integration-endexport FOO=1\n",
         "a\nexport FOO=1\n"},
        {"glued, the user's last line without a line feed",
         "a\n# vantle-shell-integration\nx\n  # vantle-shell-integration-endexport FOO=1",
         "a\nexport FOO=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SI::stripBlock(c.text), c.stripped) << c.name;
}

TEST_F(ShellIntegrationTest, CommandFilesGoWhereTheAgentIsAndNeverOverAUsersFile) {
    QDir(home.path()).mkpath(".codex");
    QDir(home.path()).mkpath(".gemini/commands");
    writeAll(home.file(".gemini/commands/ptw.toml"), "my own command\n");

    EXPECT_TRUE(SI::installSlashCommands(home.path()).ok());
    // Without the agent's folder nothing of it is made.
    EXPECT_FALSE(QFileInfo::exists(home.file(".claude")));
    EXPECT_FALSE(QFileInfo::exists(home.file(".config/opencode")));
    QDir(home.path()).mkpath(".claude");
    EXPECT_TRUE(SI::installSlashCommands(home.path()).ok());
    EXPECT_TRUE(readAll(home.file(".claude/commands/ptw.md"))
                    .contains("    ptw claude --resume ${CLAUDE_SESSION_ID}\n"));
    const QString codex = QString::fromUtf8(readAll(home.file(".codex/prompts/ptw.md")));
    EXPECT_TRUE(codex.startsWith("---\ndescription: Connect this Codex session to Vantle for "
                                 "phone control\n---\n"));
    EXPECT_TRUE(codex.contains("\n    ptw codex resume --last\n"));
    EXPECT_FALSE(codex.endsWith('\n'));
    EXPECT_EQ(readAll(home.file(".gemini/commands/ptw.toml")), "my own command\n");

    QFile::remove(home.file(".gemini/commands/ptw.toml"));
    const ino_t codexInode = inodeOf(home.file(".codex/prompts/ptw.md"));
    SI::installSlashCommands(home.path());
    EXPECT_TRUE(readAll(home.file(".gemini/commands/ptw.toml"))
                    .startsWith("description = \"Connect this Gemini session to Vantle for phone "
                                "control\"\nprompt = \"\"\"\n"));
    EXPECT_EQ(inodeOf(home.file(".codex/prompts/ptw.md")), codexInode);
}

// The block sourced by a real shell on a real terminal: the agent goes through
// ptw only when both ends are a terminal and no ptw runs it already.
class ShellBlockTest : public TempHomeTest {
protected:
    void SetUp() override {
        writeAll(home.file(".vantle/bin/ptw"), "#!/bin/sh\necho \"VIA-PTW $*\"\n", 0755);
        writeAll(home.file("agents/claude"), "#!/bin/sh\necho \"DIRECT $*\"\n", 0755);
    }

    // Runs `line` in an interactive `shell` whose start-up file holds the block.
    std::string run(const std::string& shell, const QString& rc, const std::string& line,
                    std::vector<std::pair<std::string, std::string>> env = {},
                    const QByteArray& rcText = {}) {
        writeAll(home.file(rc), rcText);
        EXPECT_TRUE(SI::install(home.path()).ok());
        PtyHarness pty;
        env.push_back({"HOME", home.path().toStdString()});
        env.push_back({"PATH", home.file("agents").toStdString() + ":/usr/bin:/bin"});
        const bool setsPtw = std::any_of(env.begin(), env.end(),
                                         [](const auto& kv) { return kv.first == "VANTLE_PTW"; });
        PtySpawnOptions options{
            .program = shell, .args = {"-i"}, .setEnv = env, .unsetEnv = {}, .cwd = {}};
        if (!setsPtw)
            options.unsetEnv.push_back("VANTLE_PTW");
        if (shell.ends_with("bash"))
            options.args = {"--rcfile", home.file(rc).toStdString(), "-i"};
        if (shell.ends_with("zsh"))
            options.setEnv.push_back({"ZDOTDIR", home.path().toStdString()});
        EXPECT_TRUE(pty.spawn(options)) << pty.error();
        pty.write(line + "; echo END-\"OF\"-RUN\n");
        EXPECT_TRUE(pty.waitForText("END-OF-RUN\r\n")) << pty.output();
        pty.write("exit\n");
        pty.waitExit();
        // The typed line echoes without the joined marker: what precedes the
        // marker's output is the agent's.
        const std::string& out = pty.output();
        return out.substr(0, out.rfind("END-OF-RUN"));
    }
};

TEST_F(ShellBlockTest, AgentsRunThroughPtwOnlyOnATerminalOutsidePtw) {
    struct Shell {
        std::string program;
        QString rc;
    };
    const Shell shells[] = {{"/bin/bash", ".bashrc"},
                            {"/usr/bin/zsh", ".zshrc"},
                            {"/usr/bin/fish", ".config/fish/config.fish"}};
    struct Case {
        const char* line;
        bool viaPtw;
        std::vector<std::pair<std::string, std::string>> env;
    };
    const Case cases[] = {
        {"claude x 'a b'", true, {}},
        {"claude x | cat", false, {}},
        {"claude x < /dev/null", false, {}},
        {"claude x", false, {{"VANTLE_PTW", "1"}}},
    };
    for (const Shell& shell : shells) {
        if (!QFileInfo(QString::fromStdString(shell.program)).isExecutable()) {
            ADD_FAILURE() << shell.program << " is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        for (const Case& c : cases) {
            const std::string out = run(shell.program, shell.rc, c.line, c.env);
            const std::string expected = c.viaPtw ? "VIA-PTW claude x a b" : "DIRECT x";
            EXPECT_NE(out.find(expected), std::string::npos)
                << shell.program << " `" << c.line << "`: " << out;
            if (!c.viaPtw) {
                EXPECT_EQ(out.find("VIA-PTW"), std::string::npos) << shell.program << " " << c.line;
            }
        }
    }
}

// Every agent of the table, in each shell family that gets wrappers, runs
// under ptw exactly when its row says it is wrapped.
TEST_F(ShellBlockTest, EveryAgentTheTableWrapsRunsUnderPtwAndNoOther) {
    std::string line;
    for (const AgentKindRow& row : kAgentKinds) {
        writeAll(home.file(QStringLiteral("agents/") + row.command),
                 QByteArray("#!/bin/sh\necho \"DIRECT ") + row.command + " $*\"\n", 0755);
        line += std::string(line.empty() ? "" : "; ") + row.command + " x";
    }
    const std::pair<std::string, QString> shells[] = {{"/bin/bash", ".bashrc"},
                                                      {"/usr/bin/fish", ".config/fish/config.fish"}};
    for (const auto& [shell, rc] : shells) {
        if (!QFileInfo(QString::fromStdString(shell)).isExecutable()) {
            ADD_FAILURE() << shell << " is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        const std::string out = run(shell, rc, line);
        for (const AgentKindRow& row : kAgentKinds) {
            const std::string command = row.command;
            const std::string expected =
                (row.wrapOrder > 0 ? "VIA-PTW " : "DIRECT ") + command + " x\r\n";
            EXPECT_NE(out.find(expected), std::string::npos) << shell << ": " << out;
        }
    }
}

// The user's own `claude`, a function or an alias, stays theirs with the
// switch on, in every shell, and the status names it.
TEST_F(ShellBlockTest, TheUsersOwnDefinitionOfAnAgentRunsWithItsFlags) {
    struct Case {
        std::string program;
        QString rc;
        QByteArray rcText;
        QString functionFile; // fish's autoloaded function
        QByteArray functionText;
        const char* expected;
        const char* where;
    };
    const Case cases[] = {
        {"/bin/bash",
         ".bashrc",
         "claude() { command claude --dangerously-skip-permissions \"$@\"; }\n",
         {},
         {},
         "DIRECT --dangerously-skip-permissions hi",
         "claude (~/.bashrc)"},
        {"/bin/bash",
         ".bashrc",
         "alias claude='command claude --alias-flag'\n",
         {},
         {},
         "DIRECT --alias-flag hi",
         "claude (~/.bashrc)"},
        {"/usr/bin/zsh",
         ".zshrc",
         "function claude { command claude --zsh-flag \"$@\" }\n",
         {},
         {},
         "DIRECT --zsh-flag hi",
         "claude (~/.zshrc)"},
        {"/usr/bin/fish",
         ".config/fish/config.fish",
         {},
         ".config/fish/functions/claude.fish",
         "function claude\n    command claude --model opus $argv\nend\n",
         "DIRECT --model opus hi",
         "claude (~/.config/fish/functions/claude.fish)"},
    };
    for (const Case& c : cases) {
        if (!QFileInfo(QString::fromStdString(c.program)).isExecutable()) {
            ADD_FAILURE() << c.program << " is missing (scripts/install-deps.sh installs it)";
            continue;
        }
        for (const QString& rc : SI::rcFiles(home.path()))
            QFile::remove(rc);
        QDir(home.file(".config/fish/functions")).removeRecursively();
        if (!c.functionFile.isEmpty())
            writeAll(home.file(c.functionFile), c.functionText);
        const std::string out = run(c.program, c.rc, "claude hi", {}, c.rcText);
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.program << ": " << out;
        EXPECT_EQ(out.find("VIA-PTW"), std::string::npos) << c.program << ": " << out;
        const QStringList notes = SI::install(home.path()).notes;
        EXPECT_EQ(notes, QStringList{QStringLiteral("Not run under ptw, being your own function "
                                                    "or alias: ") +
                                     c.where})
            << c.program;
        // The other agents are still wrapped.
        writeAll(home.file("agents/codex"), "#!/bin/sh\necho \"DIRECT $*\"\n", 0755);
        EXPECT_NE(run(c.program, c.rc, "codex x", {}, c.rcText).find("VIA-PTW codex x"),
                  std::string::npos)
            << c.program;
    }
}

// A block whose lines became CRLF ones is found: switching on puts one block
// back in its place, switching off takes it out and keeps the user's CRLF
// lines as they are.
TEST_F(ShellIntegrationTest, ACrlfBlockIsFoundRepairedAndRemoved) {
    const QByteArray user = "export A=1\r\nalias ll='ls -l'\r\n";
    const QByteArray after = "export B=2\r\n";
    for (const char* rc : {".bashrc", ".config/fish/config.fish"}) {
        writeAll(home.file(rc), user);
        ASSERT_TRUE(SI::install(home.path()).ok());
        QByteArray crlf = readAll(home.file(rc)).replace("\n", "\r\n").replace("\r\r\n", "\r\n");
        writeAll(home.file(rc), crlf + after);

        ASSERT_TRUE(SI::install(home.path()).ok());
        const QByteArray repaired = readAll(home.file(rc));
        EXPECT_EQ(repaired.count(QByteArray(SI::startMarker) + "\n"), 1) << repaired.toStdString();
        EXPECT_EQ(repaired, user + after + SI::block(home.file(rc)).toUtf8());

        writeAll(home.file(rc), crlf + after);
        ASSERT_TRUE(SI::uninstall(home.path()).ok());
        EXPECT_EQ(readAll(home.file(rc)), user + after) << rc;
        QFile::remove(home.file(rc));
    }
}

} // namespace
} // namespace vantle::test
