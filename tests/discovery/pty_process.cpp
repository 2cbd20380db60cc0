#include "pty_process.h"

#include "platform/linux/process_table_linux.h"
#include "support/coro_test.h"
#include "support/pty_harness.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vantle::test {

namespace {

// Everything a forked child needs, built before the fork: after it only
// async-signal-safe calls are made.
struct Prepared {
    std::string executable;
    std::string cwd;
    std::vector<std::string> argvStore;
    std::vector<std::string> envStore;
    std::vector<char*> argv;
    std::vector<char*> envp;
    bool ownGroup = false;
    bool foreground = false;
};

Prepared prepare(const ProcessLaunch& launch) {
    Prepared p;
    p.executable = (launch.executable.isEmpty() ? PtySession::fakeAgentPath() : launch.executable)
                       .toStdString();
    p.cwd = launch.cwd.isEmpty() ? QDir::tempPath().toStdString() : launch.cwd.toStdString();
    for (const QString& arg : launch.argv)
        p.argvStore.push_back(arg.toStdString());
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos &&
            launch.environment.contains(QString::fromStdString(entry.substr(0, eq))))
            continue;
        p.envStore.push_back(entry);
    }
    for (auto it = launch.environment.cbegin(); it != launch.environment.cend(); ++it)
        p.envStore.push_back((it.key() + "=" + it.value()).toStdString());
    for (auto& s : p.argvStore)
        p.argv.push_back(s.data());
    p.argv.push_back(nullptr);
    for (auto& s : p.envStore)
        p.envp.push_back(s.data());
    p.envp.push_back(nullptr);
    p.ownGroup = launch.ownGroup;
    p.foreground = launch.foreground;
    return p;
}

[[noreturn]] void execPrepared(const Prepared& p) {
    if (::chdir(p.cwd.c_str()) != 0)
        ::_exit(126);
    ::execve(p.executable.c_str(), p.argv.data(), p.envp.data());
    ::_exit(127);
}

void becomeSubreaper() {
    // Children orphaned by a killed leader come back to us to be reaped.
    static const bool done = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)done;
}

} // namespace

QString PtySession::fakeAgentPath() {
    return QStringLiteral(FAKE_AGENT_PATH);
}

PtySession::PtySession(const ProcessLaunch& leaderSpec, const QList<ProcessLaunch>& childSpecs,
                       bool withTerminal) {
    becomeSubreaper();
    std::string slave;
    if (withTerminal) {
        std::string error;
        const std::optional<PtyPair> pty = openPty(&error);
        if (!pty) {
            ADD_FAILURE() << error;
            return;
        }
        master_ = pty->master;
        slave = pty->slavePath;
        tty_ = QString::fromStdString(slave);
    }
    const Prepared leader = prepare(leaderSpec);
    std::vector<Prepared> children;
    for (const ProcessLaunch& launch : childSpecs)
        children.push_back(prepare(launch));
    expectedArgv_.append(leaderSpec.argv);
    for (const ProcessLaunch& launch : childSpecs)
        expectedArgv_.append(launch.argv);

    int pids[2];
    if (::pipe2(pids, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "no pipe";
        return;
    }
    leader_ = ::fork();
    if (leader_ == 0) {
        if (!withTerminal)
            ::setsid();
        if (withTerminal && !takeTerminalInChild(::open(slave.c_str(), O_RDWR)))
            ::_exit(125);
        for (const Prepared& child : children) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                if (child.ownGroup)
                    ::setpgid(0, 0);
                execPrepared(child);
            }
            if (child.ownGroup) {
                ::setpgid(pid, pid);
                if (child.foreground && withTerminal)
                    ::tcsetpgrp(0, pid);
            }
            (void)!::write(pids[1], &pid, sizeof pid);
        }
        execPrepared(leader);
    }
    ::close(pids[1]);
    pid_t child = 0;
    while (::read(pids[0], &child, sizeof child) == static_cast<ssize_t>(sizeof child))
        children_.append(child);
    ::close(pids[0]);
}

PtySession::~PtySession() {
    stop();
    if (master_ >= 0)
        ::close(master_);
}

bool PtySession::waitUntilRunning() const {
    QList<pid_t> all{leader_};
    all.append(children_);
    return waitUntil([&] {
        for (qsizetype i = 0; i < all.size(); ++i)
            if (ProcessTable::current().arguments(all[i]) != expectedArgv_.value(i))
                return false;
        return true;
    });
}

namespace {

// Every process of the session, grandchildren included.
QList<pid_t> sessionMembers(pid_t sid) {
    QList<pid_t> members;
    for (qint32 pid : LinuxProcessTable().allPids()) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 3 && fields[3].toInt() == sid)
            members.append(pid);
    }
    return members;
}

void reap(pid_t pid) {
    // An orphan comes to us only once its parent has died.
    for (int tries = 0; tries < 2000; ++tries) {
        if (::waitpid(pid, nullptr, 0) == pid || errno != ECHILD)
            return;
        if (::kill(pid, 0) != 0)
            return;
        ::usleep(1000);
    }
}

} // namespace

void PtySession::stop() {
    if (leader_ <= 0)
        return;
    QList<pid_t> all = sessionMembers(leader_);
    for (pid_t child : children_)
        if (!all.contains(child))
            all.append(child);
    if (!all.contains(leader_))
        all.append(leader_);
    for (pid_t pid : all)
        ::kill(pid, SIGKILL);
    ::waitpid(leader_, nullptr, 0);
    for (pid_t pid : all)
        if (pid != leader_)
            reap(pid);
    leader_ = -1;
    children_.clear();
}

pid_t pidOfEndedProcess() {
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

} // namespace vantle::test
