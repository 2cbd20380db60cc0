#include "platform/display_probe.h"

#include "platform/platform_log.h"
#include "platform/unix_socket.h"

#include <QDir>

#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantle {

namespace {

// Where pidfd_open is missing (kernels before 5.3, a seccomp filter) the child
// is asked every few milliseconds until the limit. True once it is reaped
// into `status`.
bool reapedWithin(pid_t child, std::chrono::milliseconds limit, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ::usleep(5000);
    }
}

// xcb_connect blocks without a limit (a stopped server, a TCP display behind
// a dead route): it runs in a child that is killed at the limit.
bool connectsWithin(const QByteArray& display, std::chrono::milliseconds limit) {
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
        const bool failed = xcb_connection_has_error(connection) != 0;
        xcb_disconnect(connection);
        ::_exit(failed ? 1 : 0);
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    bool ended = true;
    bool reaped = false;
    int status = 0;
    if (pidfd < 0) {
        ended = reaped = reapedWithin(child, limit, status);
    } else {
        pollfd wait{pidfd, POLLIN, 0};
        int ready;
        do
            ready = ::poll(&wait, 1, static_cast<int>(limit.count()));
        while (ready < 0 && errno == EINTR);
        ended = ready > 0;
        ::close(pidfd);
    }
    if (!ended) {
        qCInfo(lcPlatform) << "the X server of" << display << "did not answer in time";
        ::kill(child, SIGKILL);
    }
    while (!reaped && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class LinuxDisplayProbe final : public DisplayProbe {
public:
    explicit LinuxDisplayProbe(std::chrono::milliseconds limit) : limit_(limit) {}

    bool xServerAnswers(const QString& display) override {
        return connectsWithin(display.toLocal8Bit(), limit_);
    }

    bool waylandAccepts(const QString& name) override {
        const QString path = QDir::isAbsolutePath(name) ? name
                                                        : qEnvironmentVariable("XDG_RUNTIME_DIR") +
                                                              QLatin1Char('/') + name;
        const int fd = UnixSocket::connect(path);
        if (fd < 0)
            return false;
        ::close(fd);
        return true;
    }

private:
    std::chrono::milliseconds limit_;
};

} // namespace

std::unique_ptr<DisplayProbe> DisplayProbe::createDefault(std::chrono::milliseconds limit) {
    return std::make_unique<LinuxDisplayProbe>(limit);
}

} // namespace vantle
