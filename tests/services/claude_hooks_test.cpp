#include "services/claude_hooks.h"
#include "services_fixture.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace vantle::test {
namespace {

class ClaudeHooksTest : public TempHomeTest {
protected:
    QString settings() const { return home.file(".claude/settings.json"); }
    QJsonObject settingsObject() const {
        return QJsonDocument::fromJson(readAll(settings())).object();
    }
    QString command() const { return ClaudeHooks::hookCommand(home.path()); }
    QJsonObject ownEntry(const QString& commandText) const {
        return QJsonObject{
            {"hooks", QJsonArray{QJsonObject{{"type", "command"}, {"command", commandText}}}}};
    }
};

TEST_F(ClaudeHooksTest, NothingHappensWithoutClaudeCodesFolder) {
    EXPECT_TRUE(ClaudeHooks::install(home.path()).ok());
    EXPECT_TRUE(ClaudeHooks::uninstall(home.path()).ok());
    EXPECT_FALSE(QFileInfo::exists(home.file(".claude")));
}

TEST_F(ClaudeHooksTest, FirstInstallWritesTheFiveEventsOnceWithAQuotedCommand) {
    QDir(home.path()).mkpath(".claude");
    ASSERT_TRUE(ClaudeHooks::install(home.path()).ok());
    EXPECT_EQ(command(), "'" + home.file(".vantle/bin/vantle-event") + "'");
    const QJsonObject hooks = settingsObject().value("hooks").toObject();
    EXPECT_EQ(settingsObject().keys(), QStringList{"hooks"});
    EXPECT_EQ(hooks.keys(), (QStringList{"Notification", "PreCompact", "PreToolUse", "Stop",
                                         "UserPromptSubmit"}));
    QJsonObject pre = ownEntry(command());
    pre.insert("matcher", "*");
    EXPECT_EQ(hooks.value("PreToolUse").toArray(), QJsonArray{pre});
    EXPECT_EQ(hooks.value("Stop").toArray(), QJsonArray{ownEntry(command())});
    EXPECT_EQ(fileMode(settings()), 0600);
    EXPECT_FALSE(readAll(settings()).contains("\\/"));

    const ino_t before = inodeOf(settings());
    EXPECT_TRUE(ClaudeHooks::install(home.path()).ok());
    EXPECT_EQ(inodeOf(settings()), before);
}

// A settings file already in the written layout, with the user's own hook
// beside where ours goes, secrets, and a 0600 mode: install then uninstall
// gives it back byte for byte, mode included.
TEST_F(ClaudeHooksTest, InstallThenUninstallRestoresTheUsersSettingsExactly) {
    const QJsonObject user{
        {"env", QJsonObject{{"ANTHROPIC_API_KEY", "sk-secret"}}},
        {"hooks",
         QJsonObject{
             {"Stop", QJsonArray{QJsonObject{
                          {"hooks", QJsonArray{QJsonObject{{"type", "command"},
                                                           {"command", "notify-send done"}}}}}}},
             {"PostToolUse",
              QJsonArray{QJsonObject{{"matcher", "Bash"}, {"hooks", QJsonArray{}}}}}}},
        {"model", "opus"}};
    const QByteArray original = QJsonDocument(user).toJson(QJsonDocument::Indented);
    writeAll(settings(), original, 0600);
    ASSERT_TRUE(QFile::link(settings(), home.file(".claude/settings-link.json")));

    ASSERT_TRUE(ClaudeHooks::install(home.path()).ok());
    const QJsonArray stop = settingsObject().value("hooks").toObject().value("Stop").toArray();
    ASSERT_EQ(stop.size(), 2);
    EXPECT_EQ(stop[0], user["hooks"].toObject()["Stop"].toArray()[0]);
    EXPECT_EQ(stop[1], ownEntry(command()));
    EXPECT_EQ(fileMode(settings()), 0600);

    ASSERT_TRUE(ClaudeHooks::uninstall(home.path()).ok());
    EXPECT_EQ(readAll(settings()), original);
    EXPECT_EQ(fileMode(settings()), 0600);
    // Nothing of ours is left: a second uninstall does not write.
    const ino_t before = inodeOf(settings());
    ClaudeHooks::uninstall(home.path());
    EXPECT_EQ(inodeOf(settings()), before);
}

TEST_F(ClaudeHooksTest, OldEntriesOfOursAreReplacedAndOtherProgramsHooksStay) {
    const QJsonObject mixed{
        {"hooks", QJsonArray{QJsonObject{{"type", "command"}, {"command", "other-tool"}},
                             QJsonObject{{"type", "command"},
                                         {"command", "/old/home/.vantle/bin/vantle-event"}}}}};
    const QJsonObject mentions = ownEntry("logger --tag vantle-event");
    const QJsonObject start{
        {"hooks",
         QJsonObject{{"Notification",
                      QJsonArray{mentions, mixed, ownEntry("/x/.brannoc/bin/brannoc-event")}},
                     {"Stop", QJsonArray{ownEntry(command())}}}}};
    writeAll(settings(), QJsonDocument(start).toJson());

    ASSERT_TRUE(ClaudeHooks::install(home.path()).ok());
    const QJsonObject hooks = settingsObject().value("hooks").toObject();
    const QJsonObject keptOfMixed{
        {"hooks", QJsonArray{QJsonObject{{"type", "command"}, {"command", "other-tool"}}}}};
    // A command that mentions our script counts as ours.
    EXPECT_EQ(hooks.value("Notification").toArray(),
              (QJsonArray{keptOfMixed, ownEntry(command())}));
    EXPECT_EQ(hooks.value("Stop").toArray(), QJsonArray{ownEntry(command())});

    ASSERT_TRUE(ClaudeHooks::uninstall(home.path()).ok());
    const QJsonObject after = settingsObject().value("hooks").toObject();
    EXPECT_EQ(after.keys(), QStringList{"Notification"});
    EXPECT_EQ(after.value("Notification").toArray(), QJsonArray{keptOfMixed});
}

// Entries another install left that run our script some other way: each
// would run it again, or fail, at every event. After install one entry of
// ours per event is left, after uninstall none; an entry that already runs
// the same path as ours, only written unquoted, is kept as it is.
TEST_F(ClaudeHooksTest, EveryCommandThatMentionsOurScriptIsOurs) {
    QDir(home.path()).mkpath(".claude");
    const QString script = home.file(".vantle/bin/vantle-event");
    struct Case {
        const char* intended;
        QString command;
        bool rewritten;
    };
    const Case cases[] = {
        {"run through python3 with an argument", "python3 ~/.vantle/bin/vantle-event --log", true},
        {"a plain path with a blank", "/home/two words/.vantle/bin/vantle-event", true},
        {"our path, unquoted", script, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        const QJsonObject start{{"hooks", QJsonObject{{"Stop", QJsonArray{ownEntry(c.command)}}}}};
        writeAll(settings(), QJsonDocument(start).toJson());
        ASSERT_TRUE(ClaudeHooks::install(home.path()).ok());
        const QJsonObject hooks = settingsObject().value("hooks").toObject();
        EXPECT_EQ(hooks.size(), 5);
        for (const QString& event : hooks.keys()) {
            const QJsonArray entries = hooks.value(event).toArray();
            EXPECT_EQ(entries.size(), 1) << event.toStdString();
            EXPECT_EQ(ClaudeHooks::ownCommands(entries).size(), 1) << event.toStdString();
        }
        EXPECT_EQ(hooks.value("Stop").toArray(),
                  QJsonArray{ownEntry(c.rewritten ? command() : c.command)});

        ASSERT_TRUE(ClaudeHooks::uninstall(home.path()).ok());
        EXPECT_FALSE(readAll(settings()).contains("vantle-event"));
        EXPECT_FALSE(settingsObject().contains("hooks"));
    }
}

TEST_F(ClaudeHooksTest, SettingsThatAreNotAJsonObjectAreNeverReplaced) {
    const QByteArray cases[] = {"{\"model\": \"opus\",", "[1, 2]", "\"text\"", "\xff\xfe"};
    for (const QByteArray& text : cases) {
        writeAll(settings(), text);
        const InstallReport installed = ClaudeHooks::install(home.path());
        EXPECT_FALSE(installed.ok()) << text.constData();
        EXPECT_FALSE(ClaudeHooks::uninstall(home.path()).ok()) << text.constData();
        EXPECT_EQ(readAll(settings()), text);
    }
}

TEST_F(ClaudeHooksTest, HooksOfAnotherTypeAreReplacedAndOtherKeysKept) {
    writeAll(settings(), R"json({"hooks": "broken", "permissions": {"allow": ["Bash(ls)"]}})json");
    ASSERT_TRUE(ClaudeHooks::install(home.path()).ok());
    EXPECT_EQ(settingsObject().value("permissions").toObject().value("allow").toArray(),
              QJsonArray{"Bash(ls)"});
    EXPECT_EQ(settingsObject().value("hooks").toObject().size(), 5);
    ASSERT_TRUE(ClaudeHooks::uninstall(home.path()).ok());
    EXPECT_EQ(settingsObject().keys(), QStringList{"permissions"});
}

} // namespace
} // namespace vantle::test
