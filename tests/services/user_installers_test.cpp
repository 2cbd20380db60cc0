// What terminal control installs, as the switch runs it: the hook script's
// python3, the status that says what could not be done, and a home folder
// whose path holds characters the shell treats specially.
#include "services/claude_hooks.h"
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
    writeAll(home.file("shared/python3"), "#!/bin/sh\nexec /usr/bin/python3 \"$@\"\n", 0775);
    UserInstallers installers(home.path());
    int changes = 0;
    installers.onStatusChange = [&] { ++changes; };
    installers.setSearchPath(home.file("shared") + ":/usr/bin");
    ASSERT_TRUE(runTask(installers.installHooks()));
    EXPECT_TRUE(installers.status().contains(home.file("shared/python3") + " cannot be used"))
        << installers.status().toStdString();
    EXPECT_TRUE(installers.status().contains("is writable by others"));
    EXPECT_FALSE(QFileInfo::exists(home.file(".vantle/bin/vantle-event")));
    EXPECT_TRUE(hooksIn(home.path()).isEmpty());

    // Made safe by the user, the next run installs and clears the line.
    ::chmod(QFile::encodeName(home.file("shared/python3")).constData(), 0755);
    ASSERT_TRUE(runTask(installers.installHooks()));
    EXPECT_EQ(installers.status(), "");
    EXPECT_TRUE(readAll(home.file(".vantle/bin/vantle-event"))
                    .startsWith("#!" + home.file("shared/python3").toUtf8() + "\n"));
    EXPECT_EQ(hooksIn(home.path()).size(), 5);
    EXPECT_EQ(changes, 2);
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
            ASSERT_TRUE(runTask(installers.installHooks()));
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
