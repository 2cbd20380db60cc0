#include "platform/child_process.h"

#include "platform/file_descriptor.h"
#include "platform/platform_log.h"
#include "systemtext/strict_utf8.h"

#include <QElapsedTimer>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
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

// A child in a session of its own runs under a keeper: a process of ours,
// leading that session, that takes in every orphan of it (a child
// subreaper). A daemon that leaves the session with setsid() still becomes
// the keeper's child once its parent exits, whatever else it does (ssh-agent
// also makes its /proc files unreadable to its user), so the keeper can end
// it. The keeper ends every process it holds once the program has ended or on
// SIGTERM (a time limit, quitting, this thread's end), then exits with the
// program's status. It runs between fork and exec rules: system calls only.

void keeperWrite(const char* text) {
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, text, strlen(text));
}

// Kills every child of the keeper; false when it has none left to kill.
bool killKeptChildren() {
    const pid_t self = ::getpid();
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0)
        return false;
    bool any = false;
    alignas(8) char entries[8192];
    for (;;) {
        const long n = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (n <= 0)
            break;
        for (long at = 0; at < n;) {
            struct Entry {
                ino64_t inode;
                off64_t offset;
                unsigned short length;
                unsigned char type;
                char name[1];
            };
            const auto* entry = reinterpret_cast<const Entry*>(entries + at);
            at += entry->length;
            pid_t pid = 0;
            const char* c = entry->name;
            for (; *c >= '0' && *c <= '9'; ++c)
                pid = pid * 10 + (*c - '0');
            if (*c != '\0' || pid <= 0)
                continue;
            char path[64] = "/proc/";
            char digits[16];
            int length = 0;
            for (pid_t rest = pid; rest > 0; rest /= 10)
                digits[length++] = char('0' + rest % 10);
            int p = 6;
            while (length > 0)
                path[p++] = digits[--length];
            memcpy(path + p, "/stat", 6);
            const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;
            char stat[512];
            const ssize_t got = ::read(fd, stat, sizeof stat - 1);
            ::close(fd);
            if (got <= 0)
                continue;
            stat[got] = '\0';
            // "pid (name) state ppid ...": the name may hold anything but ends
            // at the last ')'.
            const char* close = nullptr;
            for (const char* q = stat; *q; ++q)
                if (*q == ')')
                    close = q;
            if (!close || close[1] != ' ' || close[2] == '\0' || close[3] != ' ')
                continue;
            pid_t parent = 0;
            for (const char* q = close + 4; *q >= '0' && *q <= '9'; ++q)
                parent = parent * 10 + (*q - '0');
            if (parent == self && close[2] != 'Z') {
                ::kill(pid, SIGKILL);
                any = true;
            }
        }
    }
    ::close(proc);
    return any;
}

[[noreturn]] void runKeeper(pid_t owner, const char* file, char** argv, char** envp, int in,
                            int out, int err, const char* cwd) {
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // The thread that waits for this keeper ending means no one will.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t waited;
    sigemptyset(&waited);
    sigaddset(&waited, SIGCHLD);
    sigaddset(&waited, SIGTERM);
    ::sigprocmask(SIG_SETMASK, &waited, nullptr);
    if (::getppid() != owner)
        ::_exit(127);
    const pid_t program = ::_Fork();
    if (program == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::signal(SIGPIPE, SIG_DFL);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        if (::dup2(in, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 ||
            ::dup2(err, STDERR_FILENO) < 0 || ::chdir(cwd) != 0)
            ::_exit(127);
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        if (strchr(file, '/'))
            ::execve(file, argv, envp);
        else
            ::execvpe(file, argv, envp);
        keeperWrite("could not start the program\n");
        ::_exit(127);
    }
    // Nothing of this process's descriptors is the keeper's but standard error.
    ::dup2(err, STDERR_FILENO);
    ::syscall(SYS_close_range, 0U, 1U, 0U);
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    int status = (127 << 8);
    bool ended = program < 0;
    while (!ended) {
        siginfo_t info{};
        const int signal = ::sigwaitinfo(&waited, &info);
        if (signal == SIGTERM)
            break;
        int reaped = 0;
        for (pid_t pid; (pid = ::waitpid(-1, &reaped, WNOHANG)) > 0;)
            if (pid == program) {
                status = reaped;
                ended = true;
            }
    }
    for (;;) {
        killKeptChildren();
        int reaped = 0;
        const pid_t pid = ::waitpid(-1, &reaped, 0);
        if (pid < 0 && errno == ECHILD)
            break;
        if (pid == program && !ended) {
            status = SIGKILL; // killed by its time limit
            ended = true;
        }
    }
    if (!ended || WIFSIGNALED(status))
        ::_exit(128 + (ended ? WTERMSIG(status) : SIGKILL));
    ::_exit(WEXITSTATUS(status));
}

// Children under way. An id leaves the list before it is reaped, so a signal
// sent through the list never reaches a stranger that took the id over.
struct RunningChild {
    bool keeper = false;                  // runs under a keeper
    std::atomic<bool>* ended = nullptr;   // set when the stop ended it
};
std::mutex runningLock;
std::atomic<quint64> endedRuns{0};
quint64 stopsSoFar = 0; // calls of endRunningChildren, under runningLock
std::map<pid_t, RunningChild>& runningChildren() {
    static std::map<pid_t, RunningChild> running;
    return running;
}

quint64 stopsNow() {
    const std::lock_guard<std::mutex> lock(runningLock);
    return stopsSoFar;
}

void endChild(pid_t pid, const RunningChild& child) {
    child.ended->store(true, std::memory_order_relaxed);
    endedRuns.fetch_add(1, std::memory_order_relaxed);
    // A keeper ends what it holds; any other child leads a group of its
    // own, which goes whole.
    ::kill(child.keeper ? pid : -pid, child.keeper ? SIGTERM : SIGKILL);
}

// A child started before a stop that it missed (it was not listed yet) is
// ended at once, as the stop would have.
void listRunning(pid_t pid, const RunningChild& child, quint64 stopsBeforeStart) {
    const std::lock_guard<std::mutex> lock(runningLock);
    if (stopsSoFar != stopsBeforeStart)
        endChild(pid, child);
    else
        runningChildren()[pid] = child;
}

void unlistRunning(pid_t pid) {
    const std::lock_guard<std::mutex> lock(runningLock);
    runningChildren().erase(pid);
}

} // namespace

void endRunningChildren() {
    const std::lock_guard<std::mutex> lock(runningLock);
    ++stopsSoFar;
    for (const auto& [pid, child] : runningChildren())
        endChild(pid, child);
}

quint64 childRunsEnded() {
    return endedRuns.load(std::memory_order_relaxed);
}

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
    const quint64 stopsBeforeStart = stopsNow();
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
    listRunning(pid, RunningChild{ownSession, &endedByStop}, stopsBeforeStart);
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
    unlistRunning(pid);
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
