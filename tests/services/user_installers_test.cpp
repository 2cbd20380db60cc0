// What terminal control installs, as the switch runs it: the hook script's
// python3, the status that says what could not be done, and a home folder
// whose path holds characters the shell treats specially.
#include "services/claude_hooks.h"
#include "services/shell_integration.h"
#include "services/user_installers.h"
#include "services_fixture.h"
#include "support/coro_test.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace vantle::test {
namespace {

class UserInstallersTest : public TempHomeTest {
protected:
    QJsonObject hooksIn(const QString& home) const {
        return QJsonDocument::fromJson(readAll(home + "/.claude/settings.json"))
            .object()
            .value("hooks")
            .toObject();
    }
};

TEST_F(UserInstallersTest, AnUnsafePython3IsReportedAndNoHookIsRegistered) {
    QDir(home.path()).mkpath(".claude");
    writeAll(home.file("shared/python3"), readAll("/bin/true"), 0775);
    UserInstallers installers(home.path());
    int changes = 0;
    QObject::connect(&installers, &TerminalControlInstallers::statusChanged, [&] { ++changes; });
    installers.setSystemInterpreters({});
    installers.setSearchPath(home.file("shared"));
    ASSERT_TRUE(runTask(installers.installHooks(true)));
    EXPECT_TRUE(installers.status().contains("~/shared/python3 (" + home.file("shared/python3") +
                                             " is writable by its group)"))
        << installers.status().toStdString();
    EXPECT_FALSE(QFileInfo::exists(home.file(".vantle/bin/vantle-event")));
    EXPECT_TRUE(hooksIn(home.path()).isEmpty());

    // Made safe by the user, the next run installs and clears the line.
    ::chmod(QFile::encodeName(home.file("shared/python3")).constData(), 0755);
    ASSERT_TRUE(runTask(installers.installHooks(true)));
    EXPECT_EQ(installers.status(), "");
    EXPECT_TRUE(readAll(home.file(".vantle/bin/vantle-event"))
                    .startsWith("#!" + home.file("shared/python3").toUtf8() + "\n"));
    EXPECT_EQ(hooksIn(home.path()).size(), 5);
    EXPECT_EQ(changes, 2);
}

// Which python3 the installed script names, for a search path whose first
// python3 is a version manager's shim or one that cannot be trusted.
TEST_F(UserInstallersTest, TheHookScriptRunsOnTheSystemsPython3ElseTheNextRealOne) {
    writeAll(home.file("shims/python3"), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", 0755);
    writeAll(home.file("shared/python3"), readAll("/bin/true"), 0775);
    QDir(home.path()).mkpath("real");
    QFile::link("/usr/bin/python3", home.file("real/python3"));
    struct Case {
        const char* intended;
        QStringList system;
        QString searchPath;
        QString firstLine;
    };
    const Case cases[] = {
        {"shim first, a system python3",
         {"/usr/bin/python3"},
         home.file("shims") + ":" + home.file("real"),
         "/usr/bin/python3"},
        {"shim first, no system python3",
         {},
         home.file("shims") + ":" + home.file("real"),
         home.file("real/python3")},
        {"refused first, no system python3",
         {},
         home.file("shared") + ":" + home.file("real"),
         home.file("real/python3")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        QDir(home.file(".vantle")).removeRecursively();
        UserInstallers installers(home.path());
        installers.setSystemInterpreters(c.system);
        installers.setSearchPath(c.searchPath);
        ASSERT_TRUE(runTask(installers.installHooks(true)));
        EXPECT_EQ(installers.status(), "");
        EXPECT_TRUE(readAll(home.file(".vantle/bin/vantle-event"))
                        .startsWith("#!" + c.firstLine.toUtf8() + "\n"));
    }
}

// The user's login shell is asked only when switching on finds no system
// python3, or when the one installed before is gone.
TEST_F(UserInstallersTest, TheLoginShellIsAskedOnlyWhenItIsNeeded) {
    QDir(home.path()).mkpath("real");
    QFile::link("/usr/bin/python3", home.file("real/python3"));
    const QString asked = home.file("asked");
    // A login shell that counts its runs and gives a search path with `real`.
    writeAll(home.file("login-shell"),
             QString("#!/bin/sh\necho run >> '%1'\nPATH='%2' exec /usr/bin/env -0\n")
                 .arg(asked, home.file("real"))
                 .toUtf8(),
             0755);
    const QByteArray path = qgetenv("PATH"), shell = qgetenv("SHELL");
    qputenv("PATH", "/usr/bin:/bin");
    qputenv("SHELL", home.file("login-shell").toUtf8());
    const auto runs = [&] { return readAll(asked).count("run"); };
    const auto firstLine = [&] {
        const QByteArray script = readAll(home.file(".vantle/bin/vantle-event"));
        return script.left(script.indexOf('\n'));
    };

    UserInstallers installers(home.path());
    installers.setSystemInterpreters({});
    ASSERT_TRUE(runTask(installers.installHooks(true)));
    EXPECT_EQ(runs(), 1);
    EXPECT_EQ(firstLine(), "#!" + home.file("real/python3").toUtf8());
    // An ordinary start keeps what is installed.
    ASSERT_TRUE(runTask(installers.installHooks(false)));
    EXPECT_EQ(runs(), 1);
    // Gone: asked again.
    QFile::remove(home.file("real/python3"));
    ASSERT_TRUE(runTask(installers.installHooks(false)));
    EXPECT_EQ(runs(), 2);
    EXPECT_NE(installers.status(), "");
    // With a system python3 no shell is needed, not even to switch on.
    installers.setSystemInterpreters({"/usr/bin/python3"});
    ASSERT_TRUE(runTask(installers.installHooks(true)));
    EXPECT_EQ(runs(), 2);
    EXPECT_EQ(firstLine(), "#!/usr/bin/python3");
    EXPECT_EQ(installers.status(), "");

    qputenv("PATH", path);
    qputenv("SHELL", shell);
}

// When no python3 can be used, one line says why the user's own were not
// found: each candidate the login shell's path gave with why it was refused,
// or that the shell did not answer in time.
TEST_F(UserInstallersTest, WithoutPython3TheLookupsOutcomeIsOneLine) {
    writeAll(home.file(".local/bin/python3"), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", 0755);
    struct Case {
        const char* intended;
        QByteArray profile;
        std::chrono::milliseconds wait;
        QString line;
    };
    // A shell that answers gets all the time a loaded machine may need; only
    // the one that never answers is waited for briefly.
    constexpr std::chrono::milliseconds kAnswers{20000};
    const Case cases[] = {
        {"refused", "export PATH=\"$HOME/.local/bin\"\n", kAnswers,
         "Claude Code hooks not installed: no python3 can be used: ~/.local/bin/python3 (a wrapper "
         "script, not an interpreter)"},
        {"too slow", "sleep 30\n", std::chrono::milliseconds(500),
         "Claude Code hooks not installed: no python3 found; the login shell /bin/bash did not "
         "answer within 0.5 s"},
        {"no PATH", "exec /bin/true\n", kAnswers,
         "Claude Code hooks not installed: no python3 found; the login shell /bin/bash gave no "
         "PATH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intended);
        writeAll(home.file(".bash_profile"), c.profile);
        UserInstallers installers(home.path());
        installers.setSystemInterpreters({});
        // A system path without python3, as on a machine that has none.
        installers.setLoginShell("/usr/games", "/bin/bash", c.wait);
        ASSERT_TRUE(runTask(installers.installHooks(true)));
        EXPECT_EQ(installers.status(), c.line);
    }
}

// Switching on and off in a home without ~/.claude makes nothing there.
TEST_F(UserInstallersTest, NoClaudeFolderIsMadeWhereThereWasNone) {
    writeAll(home.file(".bashrc"), "export A=1\n");
    UserInstallers installers(home.path());
    installers.setSystemInterpreters({"/usr/bin/python3"});
    ASSERT_TRUE(runTask(installers.installHooks(true)));
    EXPECT_TRUE(readAll(home.file(".bashrc")).contains(ShellIntegration::startMarker));
    ASSERT_TRUE(runTask(installers.removeHooks()));
    EXPECT_EQ(installers.status(), "");
    EXPECT_FALSE(QFileInfo::exists(home.file(".claude")));
}

// Three starts with the switch on, then the switch off, in homes whose paths
// need quoting; the registered command runs the script through a real shell.
TEST_F(UserInstallersTest, OddHomePathsKeepOneEntryPerEventAndLeaveNoneWhenRemoved) {
    const char* const names[] = {"o'brien",    "two words", "say \"hi\"",
                                 "cost $HOME", "zoë",       "all 'of' \"them\" $x é"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const QString odd = home.file(QString::fromUtf8(name));
        QDir().mkpath(odd + "/.claude");
        UserInstallers installers(odd);
        installers.setSearchPath("/usr/bin:/bin");
        for (int start = 0; start < 3; ++start)
            ASSERT_TRUE(runTask(installers.installHooks(start == 0)));
        EXPECT_EQ(installers.status(), "");
        const QJsonObject hooks = hooksIn(odd);
        ASSERT_EQ(hooks.size(), 5);
        for (const QString& event : hooks.keys())
            EXPECT_EQ(hooks.value(event).toArray().size(), 1) << event.toStdString();

        const QJsonObject entry = hooks.value("Stop").toArray().at(0).toObject();
        const QString command =
            entry.value("hooks").toArray().at(0).toObject().value("command").toString();
        EXPECT_EQ(command, ClaudeHooks::hookCommand(odd));
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", odd);
        shell.setProcessEnvironment(environment);
        shell.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        shell.start("/bin/sh", {"-c", command});
        shell.write(R"({"hook_event_name":"Stop"})");
        shell.closeWriteChannel();
        ASSERT_TRUE(shell.waitForFinished(20000));
        EXPECT_EQ(shell.exitCode(), 0);
        EXPECT_EQ(QDir(odd + "/.vantle/events").entryList(QDir::Files).size(), 1);

        ASSERT_TRUE(runTask(installers.removeHooks()));
        EXPECT_FALSE(readAll(odd + "/.claude/settings.json").contains("vantle-event"));
    }
}

} // namespace
} // namespace vantle::test
