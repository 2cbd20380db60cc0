#include "platform/child_process.h"

#include "platform/file_descriptor.h"
#include "platform/platform_log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStringDecoder>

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
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace vantle {

namespace {

QString strictChildUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? QString() : text;
}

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

// Every process a child in a session of its own starts carries this variable
// with the run's own value. A daemon (ssh-agent) leaves the session with
// setsid() and its parent, but keeps the environment it was started with.
constexpr char kSessionMarker[] = "VANTLE_CHILD_SESSION";

QByteArray readProcFile(pid_t pid, const char* name) {
    QByteArray data;
    const int fd = ::open(QByteArray("/proc/" + QByteArray::number(pid) + "/" + name).constData(),
                          O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || data.size() > 4 * 1024 * 1024)
            break;
        data.append(buffer, n);
    }
    ::close(fd);
    return data;
}

// The session id in /proc/<pid>/stat, after the name in parentheses; -1 for
// a process that has ended (a zombie waiting for its parent) or is gone.
pid_t liveSessionOf(pid_t pid) {
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return -1;
    // state ppid pgrp session
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    if (fields.size() < 4 || fields[0] == "Z" || fields[0] == "X")
        return -1;
    return pid_t(fields[3].toInt());
}

bool belongsToRun(pid_t pid, pid_t session, const QByteArray& marker) {
    const pid_t own = liveSessionOf(pid);
    if (own < 0)
        return false;
    if (own == session)
        return true;
    const QByteArray environment = readProcFile(pid, "environ");
    return environment.startsWith(marker) || environment.contains('\0' + marker);
}

// Kills every process of this user's in the run's session or carrying its
// marker, until none is left (one may start another while it is found). The
// check is repeated on the process's own descriptor, so an id taken meanwhile
// by another process is never signalled.
void endRun(pid_t session, const QByteArray& marker) {
    const QByteArray entry = marker + '\0';
    for (int round = 0; round < 50; ++round) {
        bool found = false;
        QDir proc(QStringLiteral("/proc"));
        const QStringList names = proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        for (const QString& name : names) {
            bool number = false;
            const pid_t pid = pid_t(name.toInt(&number));
            if (!number || pid == ::getpid() || pid == session)
                continue;
            struct stat owner {};
            if (::stat(QByteArray("/proc/" + name.toLatin1()).constData(), &owner) != 0 ||
                owner.st_uid != ::geteuid() || !belongsToRun(pid, session, entry))
                continue;
            const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0)
                continue;
            if (belongsToRun(pid, session, entry) &&
                ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0)
                found = true;
            ::close(pidfd);
        }
        if (!found)
            return;
    }
}

// Children running in a session of their own, each its group's leader, with
// their runs' markers; an id leaves the list before its child is reaped, so it
// never names a stranger.
std::mutex sessionsLock;
std::map<pid_t, QByteArray>& childSessions() {
    static std::map<pid_t, QByteArray> sessions;
    return sessions;
}

void listSession(pid_t pid, const QByteArray& marker, bool running) {
    const std::lock_guard<std::mutex> lock(sessionsLock);
    if (running)
        childSessions()[pid] = marker;
    else
        childSessions().erase(pid);
}

} // namespace

void stopChildSessions() {
    const std::lock_guard<std::mutex> lock(sessionsLock);
    for (const auto& [pid, marker] : childSessions()) {
        ::kill(-pid, SIGKILL);
        endRun(pid, marker);
    }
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
    QByteArray marker;
    if (ownSession) {
        static std::atomic<quint64> runs{0};
        marker = QByteArray(kSessionMarker) + '=' + QByteArray::number(::getpid()) + '-' +
                 QByteArray::number(++runs) + '-' +
                 QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        if (!environment)
            for (char** variable = environ; *variable; ++variable)
                envp.texts.emplace_back(*variable);
        std::erase_if(envp.texts, [](const QByteArray& text) {
            return text.startsWith(QByteArray(kSessionMarker) + '=');
        });
        envp.texts.push_back(marker);
    }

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
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                              (ownSession ? POSIX_SPAWN_SETSID : 0));

    pid_t pid = -1;
    const int failed =
        ::posix_spawnp(&pid, argv.texts.front().constData(), &actions, &attributes,
                       argv.terminated(), environment || ownSession ? envp.terminated() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed != 0) {
        result.errorText =
            QStringLiteral("%1: %2").arg(executable, QString::fromLocal8Bit(strerror(failed)));
        qCDebug(lcPlatform) << "could not start" << executable << ":" << result.errorText;
        return result;
    }
    if (ownSession)
        listSession(pid, marker, true);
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
    FileDescriptor::close(exitFd);
    // What the child left running (the shell's background jobs, a daemon its
    // start-up files started) goes with it.
    if (ownSession) {
        listSession(pid, marker, false);
        ::kill(-pid, SIGKILL);
        endRun(pid, marker);
    }
    if (!exited) {
        ::kill(pid, SIGKILL);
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
    result.errorText = strictChildUtf8(errors);
    if (!WIFEXITED(status)) {
        result.errorText = QStringLiteral("Process crashed");
        return result;
    }
    result.exitCode = WEXITSTATUS(status);
    result.ok = result.exitCode == 0;
    if (result.ok)
        result.output = strictChildUtf8(output);
    return result;
}

} // namespace vantle
