#include "platform/linux/child_keeper.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {

namespace {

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

} // namespace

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

} // namespace vantle
