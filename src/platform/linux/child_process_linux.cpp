#include "platform/child_process.h"

#include "platform/file_descriptor.h"
#include "platform/linux/child_keeper.h"
#include "platform/linux/running_children.h"
#include "platform/platform_log.h"
#include "systemtext/strict_utf8.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vantle {

namespace {

// A pipe whose both ends close with it.
struct ChildPipe {
    int ends[2] = {-1, -1};
    bool open() { return ::pipe2(ends, O_CLOEXEC) == 0; }
    ~ChildPipe() {
        FileDescriptor::close(ends[0]);
        FileDescriptor::close(ends[1]);
    }
};

// The texts of argv or envp, kept alive for the spawn.
struct ChildStrings {
    std::vector<QByteArray> texts;
    std::vector<char*> pointers;
    char** terminated() {
        pointers.clear();
        for (QByteArray& text : texts)
            pointers.push_back(text.data());
        pointers.push_back(nullptr);
        return pointers.data();
    }
};

void readChildPipe(int& fd, QByteArray& into) {
    if (fd < 0)
        return;
    char buffer[16 * 1024];
    for (;;) {
        const qint64 n = FileDescriptor::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, n);
            continue;
        }
        if (n != FileDescriptor::kWouldBlock)
            FileDescriptor::close(fd); // end of stream, or a broken one
        return;
    }
}

// A write to a pipe whose reader has gone fails with EPIPE instead of raising
// SIGPIPE, which would end a program that has not set it aside.
qint64 writeWithoutSigpipe(int fd, const char* data, qint64 length) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const qint64 n = FileDescriptor::writeAvailable(fd, data, length);
    if (n < 0 && errno == EPIPE) {
        const timespec now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) == SIGPIPE) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return n;
}

} // namespace

CommandResult runChildProcess(const QString& executable, const QStringList& args,
                              const QString& cwd,
                              const std::optional<QMap<QString, QString>>& environment,
                              std::chrono::milliseconds timeout,
                              const std::optional<QByteArray>& input, ChildSession session) {
    CommandResult result;
    ChildPipe out, err, in;
    if (!out.open() || !err.open() || (input && !in.open())) {
        result.errorText =
            QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        return result;
    }

    ChildStrings argv;
    argv.texts.push_back(QFile::encodeName(executable));
    for (const QString& arg : args)
        argv.texts.push_back(arg.toLocal8Bit());
    const bool ownSession = session == ChildSession::ownSession;
    ChildStrings envp;
    if (environment)
        for (auto it = environment->cbegin(); it != environment->cend(); ++it)
            envp.texts.push_back((it.key() + QLatin1Char('=') + it.value()).toLocal8Bit());
    const quint64 stopsBeforeStart = RunningChildren::stopsNow();
    pid_t pid = -1;
    if (ownSession) {
        int nothing = input ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const QByteArray folder = QFile::encodeName(cwd.isEmpty() ? QStringLiteral("/") : cwd);
        char** childArgv = argv.terminated();
        char** childEnvp = environment ? envp.terminated() : environ;
        const pid_t owner = ::getpid();
        // Only system calls run in the new process: no allocation or lock.
        pid = (input || nothing >= 0) ? ::_Fork() : -1;
        if (pid == 0)
            runKeeper(owner, argv.texts.front().constData(), childArgv, childEnvp,
                      input ? in.ends[0] : nothing, out.ends[1], err.ends[1], folder.constData());
        const int why = errno;
        FileDescriptor::close(nothing);
        if (pid < 0) {
            result.errorText =
                QStringLiteral("%1: %2").arg(executable, QString::fromLocal8Bit(strerror(why)));
            return result;
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (input)
            posix_spawn_file_actions_adddup2(&actions, in.ends[0], STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out.ends[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err.ends[1], STDERR_FILENO);
        const QByteArray folder = QFile::encodeName(cwd.isEmpty() ? QStringLiteral("/") : cwd);
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
        // The child starts with every signal unblocked and a broken pipe fatal
        // again, whatever this thread and the program chose for themselves.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        // A session of its own: no terminal of ours to read or be stopped
        // by, and a group that can be ended whole.
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

        const int failed =
            ::posix_spawnp(&pid, argv.texts.front().constData(), &actions, &attributes,
                           argv.terminated(), environment ? envp.terminated() : environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (failed != 0) {
            result.errorText =
                QStringLiteral("%1: %2").arg(executable, QString::fromLocal8Bit(strerror(failed)));
            qCDebug(lcPlatform) << "could not start" << executable << ":" << result.errorText;
            return result;
        }
    }
    std::atomic<bool> endedByStop{false};
    RunningChildren::list(pid, RunningChildren::Child{ownSession, &endedByStop}, stopsBeforeStart);
    FileDescriptor::close(out.ends[1]);
    FileDescriptor::close(err.ends[1]);
    FileDescriptor::close(in.ends[0]);
    for (int fd : {out.ends[0], err.ends[0], in.ends[1]})
        if (fd >= 0)
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    // The child's end is heard on a descriptor of its own where the kernel
    // has them; elsewhere it is asked for every few milliseconds.
    int exitFd = int(::syscall(SYS_pidfd_open, pid, 0));
    QByteArray output, errors;
    qint64 written = 0;
    if (input && input->isEmpty())
        FileDescriptor::close(in.ends[1]);
    QElapsedTimer elapsed;
    elapsed.start();
    int status = 0;
    bool exited = false;
    while (!exited) {
        const qint64 left = timeout.count() - elapsed.elapsed();
        if (left <= 0)
            break;
        pollfd watched[4];
        nfds_t count = 0;
        for (int fd : {out.ends[0], err.ends[0]})
            if (fd >= 0)
                watched[count++] = {fd, POLLIN, 0};
        if (in.ends[1] >= 0)
            watched[count++] = {in.ends[1], POLLOUT, 0};
        if (exitFd >= 0)
            watched[count++] = {exitFd, POLLIN, 0};
        const int wait = exitFd >= 0 ? int(std::min<qint64>(left, 60000)) : 5;
        if (::poll(watched, count, wait) < 0 && errno != EINTR)
            break;
        readChildPipe(out.ends[0], output);
        readChildPipe(err.ends[0], errors);
        if (in.ends[1] >= 0) {
            const qint64 n = writeWithoutSigpipe(in.ends[1], input->constData() + written,
                                                 input->size() - written);
            if (n < 0 || (written += n) >= input->size())
                FileDescriptor::close(in.ends[1]); // all sent, or the child stopped reading
        }
        // Not reaped yet: while the child is a zombie its id cannot name
        // another process group.
        siginfo_t info{};
        exited = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                 info.si_pid == pid;
    }
    RunningChildren::unlist(pid);
    if (ownSession) {
        // Past its limit the keeper ends the program and everything it
        // started, then itself.
        if (!exited) {
            ::kill(pid, SIGTERM);
            pollfd keeper{exitFd, POLLIN, 0};
            bool ended = false;
            for (int round = 0; round < 500 && !ended; ++round) {
                if (exitFd < 0 || ::poll(&keeper, 1, 10) < 0)
                    ::usleep(10000);
                siginfo_t info{};
                ended = ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                        info.si_pid == pid;
            }
        }
        // Not reaped yet, so the id is still the keeper's: a keeper that
        // did not end goes with its session's group.
        ::kill(-pid, SIGKILL);
    }
    FileDescriptor::close(exitFd);
    if (!exited) {
        // Not reaped yet: the group is still the child's.
        ::kill(ownSession ? pid : -pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        result.timedOut = true;
        result.errorText = QStringLiteral("timed out after %1 ms").arg(timeout.count());
        qCDebug(lcPlatform) << executable << "killed:" << result.errorText;
        return result;
    }
    ::waitpid(pid, &status, 0);
    // What the child wrote before it ended; a descendant that keeps the pipes
    // open is not waited for.
    readChildPipe(out.ends[0], output);
    readChildPipe(err.ends[0], errors);
    result.errorText = SystemText::strictUtf8(errors);
    if (endedByStop.load(std::memory_order_relaxed) &&
        !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        result.errorText = QStringLiteral("ended: the program is stopping");
        return result;
    }
    if (!WIFEXITED(status)) {
        result.errorText = QStringLiteral("Process crashed");
        return result;
    }
    result.exitCode = WEXITSTATUS(status);
    result.ok = result.exitCode == 0;
    if (result.ok)
        result.output = SystemText::strictUtf8(output);
    return result;
}

} // namespace vantle