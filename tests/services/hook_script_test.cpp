#include "services/hook_event_watcher.h"
#include "services/hook_script_installer.h"
#include "services/ptw_installer.h"
#include "services/user_files.h"
#include "services_fixture.h"
#include "support/pty_harness.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace vantle::test {
namespace {

namespace HSI = HookScriptInstaller;

TEST(CarriedPrograms, AreTheFilesOfTheSourceTreeByteForByte) {
    EXPECT_EQ(PtwInstaller::carriedSource(), readAll(PTW_SOURCE));
    EXPECT_EQ(HSI::carriedScript().toUtf8(), readAll(HOOK_SCRIPT_SOURCE));
}

class HookScriptTest : public TempHomeTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(HSI::installIfNeeded(bin(), QStringLiteral("/usr/bin/python3")).ok());
    }
    QString bin() const { return home.file(".vantle/bin"); }
    QString script() const { return home.file(".vantle/bin/vantle-event"); }
    QString events() const { return home.file(".vantle/events"); }

    // Runs the installed script in a session of its own (no terminal at all).
    int run(const QByteArray& input, QByteArray* errors = nullptr) {
        QProcess process;
        process.setChildProcessModifier([] { ::setsid(); });
        process.setWorkingDirectory(home.path());
        process.start(script(), {});
        process.write(input);
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(20000));
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        if (errors)
            *errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QStringList eventFiles() const { return QDir(events()).entryList(QDir::Files); }

    // The one event file a run wrote, as JSON.
    QJsonObject only() {
        const QStringList files = eventFiles();
        EXPECT_EQ(files.size(), 1) << files.join(' ').toStdString();
        if (files.size() != 1)
            return {};
        const QByteArray bytes = readAll(QDir(events()).filePath(files[0]));
        for (char c : bytes)
            EXPECT_TRUE(c > 0 && c != '\n') << "not plain ASCII on one line";
        QFile::remove(QDir(events()).filePath(files[0]));
        const QJsonObject object = QJsonDocument::fromJson(bytes).object();
        EXPECT_EQ(files[0], object.value("event_id").toString() + ".json");
        return object;
    }
};

TEST_F(HookScriptTest, EventsThatDoNotMatterWriteNothing) {
    const QByteArray inputs[] = {R"({"hook_event_name":"PostToolUse"})",
                                 R"({"hook_event_name":"SessionStart"})",
                                 "{}",
                                 "",
                                 "not json",
                                 "[1,2]",
                                 R"({"hook_event_name":null})"};
    for (const QByteArray& input : inputs) {
        EXPECT_EQ(run(input), 0) << input.constData();
        EXPECT_TRUE(eventFiles().isEmpty()) << input.constData();
    }
}

TEST_F(HookScriptTest, EachEventBecomesTheRecordThePhoneNeeds) {
    const QString longCommand(300, 'x');
    struct Case {
        const char* name;
        QJsonObject input;
        QJsonObject expected; // keys that must have these values
        QStringList absent;
    };
    const QJsonArray yesNo{QJsonObject{{"label", "Yes"}, {"action", "approve"}},
                           QJsonObject{{"label", "No"}, {"action", "dismiss"}}};
    const Case cases[] = {
        {"question with two questions",
         {{"hook_event_name", "PreToolUse"},
          {"tool_name", "AskUserQuestion"},
          {"tool_input",
           QJsonObject{
               {"questions",
                QJsonArray{QJsonObject{{"question", "Which?"},
                                       {"options",
                                        QJsonArray{QJsonObject{{"label", "A"}}, QJsonObject{},
                                                   QJsonObject{{"label", QJsonValue()}}, "plain"}}},
                           QJsonObject{{"question", "Second"}}}}}}},
         {{"event_type", "waiting"},
          {"question", "Which?"},
          {"options", QJsonArray{QJsonObject{{"label", "A"}, {"action", "1"}},
                                 QJsonObject{{"label", "Option 2"}, {"action", "2"}},
                                 QJsonObject{{"label", "Option 3"}, {"action", "3"}},
                                 QJsonObject{{"label", "plain"}, {"action", "4"}}}},
          {"tool_name", "AskUserQuestion"}},
         {"error_reason"}},
        {"question without text",
         {{"hook_event_name", "PreToolUse"},
          {"tool_name", "AskUserQuestion"},
          {"tool_input", QJsonObject{{"questions", QJsonArray{QJsonObject{{"question", ""}}}}}}},
         {{"question", "Claude has a question"}, {"options", QJsonArray{}}},
         {}},
        {"long bash command",
         {{"hook_event_name", "PreToolUse"},
          {"tool_name", "Bash"},
          {"tool_input", QJsonObject{{"command", longCommand}}},
          {"session_id", "s-1"},
          {"cwd", "/work/p"}},
         {{"event_type", "permission"},
          {"question", "Allow Bash: " + longCommand.left(120) + "?"},
          {"options", yesNo},
          {"claude_session_id", "s-1"},
          {"cwd", "/work/p"}},
         {}},
        {"read with a path",
         {{"hook_event_name", "PreToolUse"},
          {"tool_name", "Read"},
          {"tool_input", QJsonObject{{"path", "/etc/hosts"}}}},
         {{"question", "Allow Read: /etc/hosts?"}},
         {}},
        {"other tool without input",
         {{"hook_event_name", "PreToolUse"}, {"tool_name", "Glob"}},
         {{"question", "Allow Glob: {}?"}},
         {}},
        {"empty summary",
         {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_input", QJsonObject{}}},
         {{"question", "Allow Bash?"}},
         {}},
        {"usage limit",
         {{"hook_event_name", "Notification"},
          {"message", "Usage limit reached, resuming in 15 minutes"}},
         {{"event_type", "error"},
          {"question", "Usage limit reached, resuming in 15 minutes"},
          {"error_reason", "Usage limit reached, resuming in 15 minutes"},
          {"error_recoverable", true},
          {"error_retry_seconds", 900},
          {"tool_name", ""}},
         {}},
        {"quota in capitals",
         {{"hook_event_name", "Notification"}, {"message", "QUOTA exceeded"}},
         {{"event_type", "error"}, {"error_retry_seconds", QJsonValue()}},
         {}},
        {"notification without message",
         {{"hook_event_name", "Notification"}},
         {{"event_type", "waiting"}, {"question", "Claude needs your attention"}},
         {"error_reason"}},
        {"crash",
         {{"hook_event_name", "Stop"}, {"stop_reason", "crash"}},
         {{"event_type", "error"},
          {"question", QJsonValue()},
          {"error_reason", "Session stopped unexpectedly"},
          {"error_recoverable", false},
          {"error_retry_seconds", QJsonValue()}},
         {}},
        {"error stop with a null message",
         {{"hook_event_name", "Stop"}, {"stop_reason", "error"}, {"message", QJsonValue()}},
         {{"event_type", "error"}},
         {"error_reason", "error_recoverable", "error_retry_seconds"}},
        {"stop", {{"hook_event_name", "Stop"}}, {{"event_type", "completed"}}, {}},
        {"prompt", {{"hook_event_name", "UserPromptSubmit"}}, {{"event_type", "running"}}, {}},
        {"compact", {{"hook_event_name", "PreCompact"}}, {{"event_type", "compacting"}}, {}},
        {"odd values become text",
         {{"hook_event_name", "Notification"},
          {"message", "héllo"},
          {"cwd", 42},
          {"session_id", QJsonValue()}},
         {{"question", "héllo"},
          {"cwd", QDir(home.path()).canonicalPath()},
          {"claude_session_id", ""},
          {"tty", ""}},
         {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(run(QJsonDocument(c.input).toJson()), 0) << c.name;
        const QJsonObject record = only();
        // The fixed key order of the file.
        const QStringList order{"event_id", "claude_session_id", "cwd",       "tty", "event_type",
                                "question", "options",           "tool_name", "ts"};
        for (const QString& key : order)
            EXPECT_TRUE(record.contains(key)) << c.name << " lacks " << key.toStdString();
        for (auto it = c.expected.begin(); it != c.expected.end(); ++it)
            EXPECT_EQ(record.value(it.key()), it.value())
                << c.name << ": " << it.key().toStdString();
        for (const QString& key : c.absent)
            EXPECT_FALSE(record.contains(key)) << c.name << " has " << key.toStdString();
        // What the script writes, the watcher reads.
        EXPECT_TRUE(HookEventWatcher::decode(QJsonDocument(record).toJson())) << c.name;
    }
}

TEST_F(HookScriptTest, FilesArePrivateAndAFailedWriteFailsTheHook) {
    ASSERT_EQ(run(R"({"hook_event_name":"Stop"})"), 0);
    EXPECT_EQ(fileMode(events()), 0700);
    const QString file = QDir(events()).filePath(eventFiles().value(0));
    EXPECT_EQ(fileMode(file), 0600);
    const QByteArray text = readAll(file);
    EXPECT_TRUE(text.startsWith("{\"event_id\":")) << text.constData();

    // Where no file can be written (root included), Claude Code is told
    // through the exit status.
    const std::function<void()> obstacles[] = {
        [&] { writeAll(events(), "a file where the folder belongs"); },
        [&] { QFile::link(home.file("nowhere"), events()); },
    };
    for (const auto& obstruct : obstacles) {
        QDir(events()).removeRecursively();
        QFile::remove(events());
        obstruct();
        QByteArray errors;
        EXPECT_EQ(run(R"({"hook_event_name":"Stop"})", &errors), 1);
        EXPECT_TRUE(errors.contains("could not write the event file")) << errors.constData();
    }
}

// The first to write an event makes the folders, private ones, even under the
// usual umask.
TEST_F(HookScriptTest, FoldersItMakesArePrivate) {
    QDir(home.file(".vantle")).removeRecursively();
    ASSERT_TRUE(HSI::installIfNeeded(home.file("tools"), QStringLiteral("/usr/bin/python3")).ok());
    const mode_t saved = ::umask(022);
    QProcess process;
    process.start(home.file("tools/vantle-event"), {});
    process.write(R"({"hook_event_name":"Stop"})");
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(20000);
    ::umask(saved);
    ASSERT_TRUE(finished);
    EXPECT_EQ(fileMode(home.file(".vantle")), 0700);
    EXPECT_EQ(fileMode(events()), 0700);
    EXPECT_EQ(eventFiles().size(), 1);
}

// Under a terminal the script names it as the session scanners do; it asks a
// standard stream first, then its controlling terminal.
TEST_F(HookScriptTest, NamesTheTerminalItRunsOn) {
    writeAll(home.file("in.json"), R"({"hook_event_name":"UserPromptSubmit"})");
    const std::string redirections[] = {"< in.json", "< in.json > /dev/null 2>&1"};
    for (const std::string& redirect : redirections) {
        PtyHarness pty;
        PtySpawnOptions options{
            .program = "/bin/sh",
            .args = {"-c", "'" + script().toStdString() + "' " + redirect + "; tty"},
            .setEnv = {{"HOME", home.path().toStdString()}},
            .unsetEnv = {},
            .cwd = home.path().toStdString()};
        ASSERT_TRUE(pty.spawn(options)) << pty.error();
        ASSERT_EQ(pty.waitExit(), 0) << pty.output();
        const QString tty = QString::fromStdString(pty.output()).trimmed();
        ASSERT_TRUE(tty.startsWith("/dev/pts/")) << tty.toStdString();
        EXPECT_EQ(only().value("tty").toString(), tty.mid(5)) << redirect;
    }
}

TEST_F(HookScriptTest, ReadsNothingFromATerminal) {
    PtyHarness pty;
    PtySpawnOptions options{.program = script().toStdString(),
                            .args = {},
                            .setEnv = {{"HOME", home.path().toStdString()}},
                            .unsetEnv = {},
                            .cwd = home.path().toStdString()};
    ASSERT_TRUE(pty.spawn(options)) << pty.error();
    EXPECT_EQ(pty.waitExit(), 0) << pty.output();
    EXPECT_TRUE(eventFiles().isEmpty());
}

TEST_F(HookScriptTest, InstallerWritesOnlyWhatIsMissingOrStale) {
    const QString hashFile = home.file(".vantle/bin/.vantle-event.hash");
    const QString text = HSI::scriptText("/usr/bin/python3");
    EXPECT_TRUE(text.startsWith("#!/usr/bin/python3\n"));
    EXPECT_EQ(readAll(script()), text.toUtf8());
    EXPECT_EQ(fileMode(script()), 0755);
    EXPECT_EQ(readAll(hashFile), sha256Hex(text).toUtf8());

    const ino_t installed = inodeOf(script());
    HSI::installIfNeeded(bin(), QStringLiteral("/usr/bin/python3"));
    EXPECT_EQ(inodeOf(script()), installed);

    // Edited by hand while the hash file matches: left as it is.
    writeAll(script(), "#!/bin/sh\n", 0755);
    HSI::installIfNeeded(bin(), QStringLiteral("/usr/bin/python3"));
    EXPECT_EQ(readAll(script()), "#!/bin/sh\n");

    // A hash with a line break no longer matches; a missing script comes back.
    writeAll(hashFile, sha256Hex(text).toUtf8() + "\n");
    HSI::installIfNeeded(bin(), QStringLiteral("/usr/bin/python3"));
    EXPECT_EQ(readAll(script()), text.toUtf8());
    QFile::remove(script());
    HSI::installIfNeeded(bin(), QStringLiteral("/usr/bin/python3"));
    EXPECT_EQ(readAll(script()), text.toUtf8());
}

// A python3 of the user's own that is a real program (not run here).
void writeOwnProgram(const QString& path, int mode = 0755) {
    QDir().mkpath(QFileInfo(path).path());
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy("/bin/true", path));
    ::chmod(QFile::encodeName(path).constData(), mode_t(mode));
}

// What a version manager puts first on the search path: a shell script that
// finds the version, then runs it.
void writeShim(const QString& path, int mode = 0755) {
    writeAll(path, "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", mode);
}

TEST(HookScriptInterpreter, TheFirstAcceptablePython3OnTheSearchPathIsUsed) {
    ScopedHome home;
    const QString mine = home.file("mine/python3");
    writeOwnProgram(mine);
    writeOwnProgram(home.file("shared/python3"), 0775);
    writeOwnProgram(home.file("open/python3"));
    ::chmod(QFile::encodeName(home.file("open")).constData(), 0777);
    writeOwnProgram(home.file("with blank/python3"));
    const QString deep = home.file(QString(130, QLatin1Char('d')));
    writeOwnProgram(deep + "/python3");
    writeShim(home.file("shims/python3"));
    QDir(home.path()).mkpath("linked");
    QFile::link("/usr/bin/python3", home.file("linked/python3"));
    writeAll(home.file("notes/python3"), "not a program\n", 0644);
    QDir(home.path()).mkpath("empty");
    struct Case {
        const char* intended;
        QString searchPath;
        QString taken;       // empty: none
        const char* refused; // part of the reasons given for those passed over
    };
    const Case cases[] = {
        {"the user's own, ahead of the system's", home.file("mine") + ":/usr/bin", mine, ""},
        {"a link of the user's to the system's", home.file("linked"), home.file("linked/python3"),
         ""},
        {"a file that is no program is passed over", home.file("notes") + ":" + home.file("mine"),
         mine, ""},
        {"a relative folder is passed over", "mine:/usr/bin", "/usr/bin/python3", ""},
        {"a version manager's shim first: the next real one", home.file("shims") + ":/usr/bin",
         "/usr/bin/python3", "shims/python3 (a wrapper script, not an interpreter)"},
        {"writable by the group, first: the next one", home.file("shared") + ":" + mine.chopped(8),
         mine, "shared/python3 is writable by its group)"},
        {"in a folder anyone may change: refused", home.file("open"), "",
         "open is writable by others"},
        {"a blank in its path", home.file("with blank"), "", "(a blank in its path)"},
        {"too long for a first line", deep, "", "too long for a script's first line"},
        {"none at all", home.file("empty") + "::", "", ""},
    };
    // A relative folder is looked up from here.
    const QString workingFolder = QDir::currentPath();
    QDir::setCurrent(home.path());
    for (const Case& c : cases) {
        const auto found = HSI::findInterpreter(c.searchPath);
        EXPECT_EQ(found.path, c.taken) << c.intended;
        const QString reasons = found.refused.join("; ");
        EXPECT_TRUE(reasons.contains(QString::fromUtf8(c.refused)))
            << c.intended << ": " << reasons.toStdString();
        EXPECT_EQ(found.problem().isEmpty(), !c.taken.isEmpty()) << c.intended;
        // A status names every candidate refused.
        if (c.taken.isEmpty()) {
            EXPECT_TRUE(found.problem().contains(reasons)) << c.intended;
        }
    }
    QDir::setCurrent(workingFolder);
    // Only for root: a file of another user's is refused even where no one else may write it.
    if (::geteuid() == 0) {
        writeOwnProgram(home.file("theirs/python3"));
        ASSERT_EQ(::chown(QFile::encodeName(home.file("theirs/python3")).constData(), 65534, 65534),
                  0);
        EXPECT_TRUE(HSI::findInterpreter(home.file("theirs"))
                        .refused.join(' ')
                        .contains("belongs to another user"));
    }
}

TEST(HookScriptInterpreter, TheSystemsPython3MustBeRootsAloneAndARealProgram) {
    ScopedHome home;
    writeShim(home.file("shim/python3"));
    ASSERT_EQ(HSI::systemInterpreter(
                  {home.file("missing/python3"), home.file("shim/python3"), "/usr/bin/python3"})
                  .path,
              "/usr/bin/python3");
    const auto none = HSI::systemInterpreter({home.file("shim/python3")});
    EXPECT_EQ(none.path, "");
    EXPECT_TRUE(none.problem().contains("shim/python3 (a wrapper script, not an interpreter)"))
        << none.problem().toStdString();
    if (::geteuid() != 0) {
        writeOwnProgram(home.file("own/python3"));
        EXPECT_TRUE(HSI::systemInterpreter({home.file("own/python3")})
                        .problem()
                        .contains("belongs to a user other than root"));
    }
}

TEST(HookScriptInterpreter, TheInstalledScriptNamesItsInterpreterOnItsFirstLine) {
    ScopedHome home;
    const QString bin = home.file(".vantle/bin");
    EXPECT_EQ(HSI::installedInterpreter(bin), std::nullopt);
    ASSERT_TRUE(HSI::installIfNeeded(bin, QStringLiteral("/usr/bin/python3")).ok());
    EXPECT_EQ(HSI::installedInterpreter(bin), "/usr/bin/python3");
    struct Case {
        const char* text;
        std::optional<QString> interpreter;
    };
    const Case cases[] = {
        {"#!/opt/py/bin/python3\nimport sys\n", "/opt/py/bin/python3"},
        {"#!/usr/bin/env python3\n", std::nullopt},
        {"#!/usr/bin/python3 -E\n", std::nullopt},
        {"#!python3\n", std::nullopt},
        {"#!/usr/bin/python3", std::nullopt},
        {"", std::nullopt},
        {"import sys\n", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HSI::interpreterOf(c.text), c.interpreter) << c.text;
}

TEST(HookScriptInterpreter, TheChosenPython3RunsTheInstalledScript) {
    ScopedHome home;
    QDir(home.path()).mkpath("mine");
    QFile::link("/usr/bin/python3", home.file("mine/python3"));
    writeShim(home.file("shims/python3"));
    const auto python = HSI::findInterpreter(home.file("shims") + ":" + home.file("mine"));
    ASSERT_EQ(python.path, home.file("mine/python3")) << python.problem().toStdString();
    ASSERT_TRUE(HSI::installIfNeeded(home.file(".vantle/bin"), python.path).ok());
    const QString script = home.file(".vantle/bin/vantle-event");
    EXPECT_TRUE(readAll(script).startsWith("#!" + python.path.toUtf8() + "\n"));

    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(script, {});
    process.write(R"({"hook_event_name":"Stop"})");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(20000));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(QDir(home.file(".vantle/events")).entryList(QDir::Files).size(), 1);
}

TEST(HookScriptInterpreter, WithoutOneNothingIsInstalledAndTheReportSaysSo) {
    ScopedHome home;
    const InstallReport report = HSI::installIfNeeded(home.file(".vantle/bin"), std::nullopt);
    EXPECT_FALSE(report.ok());
    EXPECT_FALSE(QFileInfo::exists(home.file(".vantle/bin/vantle-event")));
}

} // namespace
} // namespace vantle::test
