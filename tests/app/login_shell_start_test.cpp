// The built agent started from a real terminal with terminal control on and
// no system python3, so that it asks the user's login shell for its search
// path, and that shell's start-up file waits, reads the terminal and leaves a
// job running: the agent listens while the shell still runs, is not stopped
// as a background job, and Ctrl-C ends it and everything the shell started.
#include "agent_process_test.h"
#include "appinfo/user_defaults.h"
#include "support/process_state.h"
#include "support/pty_harness.h"

#include <QFileInfo>
#include <QScopeGuard>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace vantle::test {
namespace {

int pidIn(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
}

std::string textOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll().toStdString() : std::string();
}

bool listens(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(200);
}

class LoginShellStartTest : public AgentProcessTest {};

TEST_F(LoginShellStartTest, ASlowLoginShellNeitherHoldsNorStopsTheAgent) {
    if (::geteuid() != 0 || !QFileInfo("/usr/bin/unshare").isExecutable())
        GTEST_SKIP() << "hiding the system's python3 needs root's mount namespaces";
    UserDefaults(AppPaths::userDefaultsFile()).setBool("vantle.terminalControlEnabled", true);
    writeFakeAgent(home.path(), ".bash_profile",
                   "echo $$ > \"$HOME/rc-shell\"\n"
                   "sleep 1000 & echo $! > \"$HOME/rc-job\"\n"
                   "read -r line < /dev/tty\n"
                   "sleep 1000\n");
    // Not executable, so no candidate at all.
    QFile(home.file("no-python")).open(QIODevice::WriteOnly);
    // The system's python3 is an empty file in this terminal's mount namespace.
    QString hide;
    for (const char* path : {"/usr/bin/python3", "/usr/local/bin/python3"})
        if (QFileInfo::exists(path))
            hide += QString("mount --bind '%1' '%2' && ")
                        .arg(home.file("no-python"), QFileInfo(path).canonicalFilePath());
    PtyHarness terminal;
    ASSERT_TRUE(terminal.spawn(PtySpawnOptions{
        .program = "/usr/bin/unshare",
        .args = {"-m", "/bin/sh", "-c",
                 (hide + "exec /bin/bash --norc --noprofile -i").toStdString()},
        .setEnv = {{"SHELL", "/bin/bash"}, {"PATH", "/usr/bin:/bin"}, {"PS1", "$ "}},
        .unsetEnv = {},
        .cwd = home.path().toStdString()}))
        << terminal.error();
    const quint16 port = freePort();
    // Its console goes to a file: what it said is shown when it does not listen.
    const QString console = home.file("agent.txt");
    ASSERT_TRUE(terminal.write(QString("%1 --headless --port %2 > '%3' 2>&1 & "
                                       "echo AGENT-$!-PID\n")
                                   .arg(VANTLE_AGENT_PATH)
                                   .arg(port)
                                   .arg(console)
                                   .toStdString()));
    std::string pidText;
    ASSERT_TRUE(terminal.readUntil([&](const std::string& out) {
        const auto at = out.rfind("AGENT-");
        const auto end = out.rfind("-PID");
        if (at == std::string::npos || end == std::string::npos || end < at + 6 ||
            out.compare(at, 7, "AGENT-$") == 0)
            return false;
        pidText = out.substr(at + 6, end - at - 6);
        return true;
    })) << terminal.output();
    const int agent = std::stoi(pidText);
    // A background job outlives its shell when the test ends early.
    const auto agentGone = qScopeGuard([agent] {
        if (processRuns(agent))
            ::kill(agent, SIGKILL);
    });

    // The lookup's shell is under way and hangs in its start-up file, yet
    // the agent listens, and as a background job it is not stopped.
    ASSERT_TRUE(waitUntil([&] { return processRuns(pidIn(home.file("rc-shell"))); }))
        << terminal.output();
    ASSERT_TRUE(waitUntil([&] { return listens(port); }))
        << "the agent ("
        << (processRuns(agent) ? "state " + std::string(1, processState(agent)) : "gone")
        << ") said:\n"
        << textOf(console) << "\nthe terminal shows:\n"
        << terminal.output();
    EXPECT_TRUE(processRuns(pidIn(home.file("rc-shell"))));
    EXPECT_NE(processState(agent), 'T');
    ASSERT_TRUE(terminal.write("jobs\n"));
    ASSERT_TRUE(terminal.waitForText("Running"));
    EXPECT_EQ(terminal.output().find("Stopped"), std::string::npos) << terminal.output();

    // In the foreground, Ctrl-C ends it, and nothing the login shell started
    // is left.
    const std::size_t before = terminal.output().size();
    ASSERT_TRUE(terminal.write("fg\n"));
    // bash names the job it brings back.
    ASSERT_TRUE(terminal.waitForText("--headless", before + 3)) << terminal.output();
    // bash names it before it hands the terminal over: a Ctrl-C typed in
    // between would reach bash alone.
    ASSERT_TRUE(waitUntil([&] { return inForeground(agent); })) << terminal.output();
    ASSERT_TRUE(terminal.write("\x03"));
    EXPECT_TRUE(waitUntil([&] { return !processRuns(agent); })) << terminal.output();
    EXPECT_TRUE(waitUntil([&] { return !processRuns(pidIn(home.file("rc-shell"))); }));
    EXPECT_TRUE(waitUntil([&] { return !processRuns(pidIn(home.file("rc-job"))); }));
    terminal.write("exit\n");
    terminal.waitExit();
}

} // namespace
} // namespace vantle::test
